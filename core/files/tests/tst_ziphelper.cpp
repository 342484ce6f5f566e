/*
 * Packs and unpacks real archives in a temporary folder and checks the files, names, times, log
 * messages and reports that come out. Two helpers bypass the code under test: buildZip writes an
 * archive byte by byte, so that a row can hold names, sizes or checksums ZipHelper would not
 * write, and readEntries lists an archive's central directory through minizip. Most tests come in
 * pairs, where a function ending in _data fills a table and its partner runs once per row. Each
 * run gets a new folder from init, which also resets the two process-wide settings, the Japanese
 * environment and the extraction limits, because rows change them. Tests that need an outside
 * program such as python3, zip or unzip exchange archives with it, and several skip when it isn't
 * installed.
 */
#include "core/files/ziphelper.h"
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/ziphelper_p.h"
#include "core/environment/envmanager.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QTest>
#include <QTextCodec>
#include <unzip.h>
#include <zlib.h>
#include <fcntl.h>
#include <unistd.h>

using namespace DVCore;
using TestSupport::readOrMissing;
using TestSupport::tree;
using TestSupport::writeFile;
using TestSupport::writeFileOrFail;

namespace {

// Passed as the third argument of LogCapture::contains, next to severity and text, by the tests
// that expect an entry's extraction to fail. It has to match the context ZipHelper logs with,
// letter for letter.
const QString kExtractContext = QStringLiteral("ZipHelper::do_extract_currentfile");

// One entry of a hand-made archive (stored, no encryption).
struct RawEntry
{
    // The order of the fields is part of the interface, because rows fill them by position and
    // leave the rest to the defaults. {"x/", {}, {}, 0x41ED0010} sets name, data, extra and
    // external, and makes a folder entry: 0x41ED in the upper half is the Unix mode of a directory
    // with rwxr-xr-x, and 0x10 is the MS-DOS directory bit.
    QByteArray name;
    QByteArray data;
    QByteArray extra;
    quint32 external = 0x81A40000; // regular file, rw-r--r--
    // buildZip never compresses. With method 8 the data must already be deflate output, or
    // deliberately broken, as in the rows of failedEntryKeepsExistingFile.
    quint16 method = 0;            // the data is stored as given
    // Signed and 64 bits wide, so that -1 stays apart from every 32-bit checksum. A given 0 is
    // therefore written as 0 and not replaced by the computed one.
    qint64 crc = -1;               // -1: the CRC of the data
    // Only the uncompressed size can be overridden. The compressed size is written from the data's
    // real length, so the next header is still found where the reader expects it.
    qint64 size = -1;              // uncompressed size; -1: the data's size
    quint16 madeBy = 0x0314;       // "version made by": host 3 (Unix), 2.0
};

// Zip fields are little-endian, so the low byte goes first: 0x0314 becomes 14 03. Bits above the
// lower 16 are dropped without notice.
void put16(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// The low half goes first, which turns 0x04034b50 into the bytes 50 4b 03 04, the "PK" mark at the
// start of a local header.
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Archives a writer of ours never makes: hostile names, foreign encodings.
QByteArray buildZip(const QList<RawEntry> &entries)
{
    // Local headers with their data go straight to out, while the matching directory records
    // collect in central and are appended after the last entry. That order is what the format asks
    // for, since the end record gives the directory's place and size.
    QByteArray out;
    QByteArray central;
    // Seconds are stored halved, so 15 stands for 30. Years count from 1980, so 41 stands for
    // 2021.
    const quint32 dosTime = (10u << 11) | (20u << 5) | 15u; // 10:20:30
    const quint32 dosDate = (41u << 9) | (3u << 5) | 4u;    // 2021-03-04
    for (const RawEntry &e : entries) {
        // Taken before the local header is appended, because the directory record must point at
        // that header's first byte. Offsets are 32 bits and no Zip64 records are written, so this
        // builder is for small archives only.
        const quint32 offset = quint32(out.size());
        const quint32 crc = e.crc >= 0 ? quint32(e.crc)
                                       : quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()),
                                                       uInt(e.data.size())));
        const quint32 size = e.size >= 0 ? quint32(e.size) : quint32(e.data.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        // General purpose flags of 0: no encryption, no data descriptor and no UTF-8 mark. The
        // name tests rely on the missing mark, since it leaves the reader to find out the encoding
        // for itself. The directory record repeats the 0 and has to agree.
        put16(out, 0);
        put16(out, e.method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, quint32(e.data.size()));
        put32(out, size);
        put16(out, quint32(e.name.size()));
        put16(out, quint32(e.extra.size()));
        out += e.name + e.extra + e.data;

        put32(central, 0x02014b50);
        put16(central, e.madeBy);
        put16(central, 20);
        put16(central, 0);
        put16(central, e.method);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, quint32(e.data.size()));
        put32(central, size);
        put16(central, quint32(e.name.size()));
        put16(central, quint32(e.extra.size()));
        // Three empty fields that must still take their room: comment length, starting disk and
        // internal attributes. Leaving one out would shift the external attributes and the offset
        // that follow.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.external);
        put32(central, offset);
        central += e.name + e.extra;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    // Both disk numbers are 0 for an archive in one piece, and the entry count is written twice
    // for the same reason, once for this disk and once for the whole archive.
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// What the directory says about one entry, kept as raw bytes and numbers, so that a test can
// compare the stored form before any name decoding. The flag's bit 0 marks encryption and 0x800
// marks a UTF-8 name.
struct EntryInfo
{
    QByteArray name;
    QByteArray extra;
    int method = -1;
    quint32 external = 0;
    quint32 flag = 0;
    qint64 size = 0;
};

// Walks the directory from the first entry until minizip reports the end or an error. An archive
// that can't be opened gives an empty list, and one that breaks off midway gives the entries read
// so far, so callers should compare the count or the whole list and not just look for one name.
QList<EntryInfo> readEntries(const QString &archive)
{
    QList<EntryInfo> result;
    unzFile uf = unzOpen64(QFile::encodeName(archive).constData());
    if (!uf)
        return result;
    for (int err = unzGoToFirstFile(uf); err == UNZ_OK; err = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        char name[4096];
        char extra[4096];
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, extra, sizeof extra, nullptr,
                                    0)
            != UNZ_OK)
            break;
        EntryInfo e;
        // Name and extra are built with the lengths from the entry's record. An extra block
        // usually holds zero bytes, as in D3 D7 03 00 EF BB BF, and a plain C string would end at
        // the first of them.
        e.name = QByteArray(name, int(info.size_filename));
        e.extra = QByteArray(extra, int(info.size_file_extra));
        e.method = int(info.compression_method);
        e.external = quint32(info.external_fa);
        e.flag = quint32(info.flag);
        e.size = qint64(info.uncompressed_size);
        result.append(e);
    }
    unzClose(uf);
    return result;
}

// Keeps the archive's order, which the order and append tests compare. The bytes are taken as
// UTF-8, so Shift-JIS names need readEntries and its raw name instead.
QStringList entryNames(const QString &archive)
{
    QStringList names;
    for (const EntryInfo &e : readEntries(archive))
        names.append(QString::fromUtf8(e.name));
    return names;
}

// A valid companion: Finder information with type and creator, no fork.
QByteArray companionBytes(const QByteArray &type, const QByteArray &creator)
{
    // The layout is that of an AppleDouble file, whose numbers are big-endian, unlike the zip
    // fields above. Magic, version, 16 filler bytes and the count make 26 bytes, and two entries
    // of 12 bytes each bring the header to 50.
    QByteArray b;
    auto be32 = [&b](quint32 v) {
        b.append(char(v >> 24));
        b.append(char(v >> 16));
        b.append(char(v >> 8));
        b.append(char(v));
    };
    be32(0x00051607);
    be32(0x00020000);
    b += QByteArray(16, '\0');
    b.append(char(0));
    b.append(char(1));
    // Entry 9 is the Finder information, 32 bytes at offset 50. Entry 2 is the resource fork,
    // which starts at 50 + 32 = 82 and has length 0, so the whole companion is 82 bytes.
    be32(9);
    be32(50);
    be32(32);
    be32(2);
    be32(82);
    be32(0);
    // Type and creator must be four bytes each: 4 + 4 + 24 gives the 32 bytes announced in the
    // header. Any other length would make the offsets wrong.
    b += type + creator + QByteArray(24, '\0');
    return b;
}

// The second is even on purpose of the format: MS-DOS times count in steps of two seconds, so 10
// is stored as 5 and comes back as 10. An odd second could not be compared for equality after a
// round trip through that field.
const QDateTime kTime(QDate(2021, 5, 6), QTime(7, 8, 10));

// Job/ a.txt, .hidden, Art/logo.eps, Art/Deep/data.bin (crosses chunks),
// Empty/; every file dated kTime.
QString makeJob(const QString &parent)
{
    // Returns the path of Job itself, so the parent stays free to be compared as a whole with the
    // extraction folder. The files are made with writeFileOrFail because QVERIFY leaves its
    // function with a plain return and can't be used in one that returns a string.
    const QString job = parent + QStringLiteral("/Job");
    writeFileOrFail(job + "/a.txt", "alpha");
    writeFileOrFail(job + "/.hidden", "hidden");
    writeFileOrFail(job + "/Art/logo.eps", "%!PS-Adobe");
    // Random bytes hardly compress, so the deflated form stays about as long as the data and is
    // not reduced to a few bytes. The content differs on each run, so tests compare with the
    // source file and not with a constant.
    QByteArray binary(40000, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(QRandomGenerator::global()->bounded(256));
    writeFileOrFail(job + "/Art/Deep/data.bin", binary);
    QDir().mkpath(job + "/Empty");
    for (const char *f : {"a.txt", ".hidden", "Art/logo.eps", "Art/Deep/data.bin"}) {
        QFile file(job + "/" + f);
        // ReadWrite keeps the content, where WriteOnly would truncate the file. Setting the time
        // needs an open file and comes after the writing, which would set it anew.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(kTime, QFileDevice::FileModificationTime);
    }
    return job;
}

} // namespace

// QTest passes column values through QVariant, so the struct must be a known meta type before
// addColumn<RawEntry> and QFETCH use it. The macro has to stand outside every namespace and after
// the full definition.
Q_DECLARE_METATYPE(RawEntry)

class tst_ZipHelper : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the tests by their slots and runs them in this order. init and cleanup are
    // names it knows and calls around every row, and a name ending in _data is called to fill the
    // table of the test with the same beginning. A new test must be declared here as a private
    // slot or it won't run.
    void init();
    void cleanup();
    void roundTripFolder_data();
    void roundTripFolder();
    void roundTripFile_data();
    void roundTripFile();
    void entryOrderAndRootName_data();
    void entryOrderAndRootName();
    void rootNameOfJobWithBackslash_data();
    void rootNameOfJobWithBackslash();
    void archiveSuffix_data();
    void archiveSuffix();
    void methodAndAttributes();
    void appendsToExistingArchive();
    void foreignEncryptedArchives_data();
    void foreignEncryptedArchives();
    void readableByInfoZip();
    void passwordRefused_data();
    void passwordRefused();
    void hostileNames_data();
    void hostileNames();
    void linkInDestinationRefused();
    void limits_data();
    void limits();
    void names_data();
    void names();
    void namesWithoutEncoding_data();
    void namesWithoutEncoding();
    void entriesOfOneNameAllKept();
    void japaneseRoundTrip();
    void wantedNames_data();
    void wantedNames();
    void flatten();
    void companionsFromMacosx();
    void companionsTravelUnderMacosx();
    void macRoundTrip();
    void readByOtherTools();
    void namesStoredAsOneAllExtract();
    void archivesOfZipTool();
    void failedEntryKeepsExistingFile_data();
    void failedEntryKeepsExistingFile();
    void missingInputs();
    void namesNotKeptAreReported_data();
    void namesNotKeptAreReported();
    void cutArchiveIsDamaged();
    void entryOfMoreThan2GiB();
    void privateHelpers_data();
    void privateHelpers();

private:
    // Exists only between init and cleanup, so path() must not be called from a _data function,
    // which runs before init. Rows that need a location therefore hold relative names or markers
    // and the test itself adds the folder.
    QTemporaryDir *m_dir = nullptr;
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
};

void tst_ZipHelper::init()
{
    // A new folder for every row keeps archives of an earlier row out of the way. That matters
    // because compressing to an existing archive adds to it and would leave the old entries in the
    // list.
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    ZipHelper::setExtractionLimits(ZipHelper::Limits());
}

void tst_ZipHelper::cleanup()
{
    // Deleting the object removes the folder with its content. The static settings are put back
    // here as well as in init, so a test that stops early at a failed check doesn't leave its
    // limits or the Japanese mode behind.
    delete m_dir;
    m_dir = nullptr;
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    ZipHelper::setExtractionLimits(ZipHelper::Limits());
}

void tst_ZipHelper::roundTripFolder_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("usePassword");
    QTest::addColumn<QString>("password");
    // Level -1 is zlib's default, 0 stores without compression and 9 compresses most. The last row
    // gives a password but doesn't ask for its use, and the archive must then come out
    // unencrypted. One password holds an accented letter to cover text outside ASCII.
    QTest::newRow("default level") << -1 << false << QString();
    QTest::newRow("stored") << 0 << false << QString();
    QTest::newRow("best") << 9 << false << QString();
    QTest::newRow("password deflated") << -1 << true << QStringLiteral("secret");
    QTest::newRow("password stored") << 0 << true << QStringLiteral("s3cr\u00e9t");
    QTest::newRow("password flag without use") << 6 << false << QStringLiteral("ignored");
}

void tst_ZipHelper::roundTripFolder()
{
    QFETCH(int, level);
    QFETCH(bool, usePassword);
    QFETCH(QString, password);
    const QString job = makeJob(path("src"));
    const QString archive = path("out/job.zip");
    QDir().mkpath(path("out"));
    TestSupport::LogCapture capture;
    QVERIFY2(ZipHelper::compressItem(job, archive, usePassword, password, level), qPrintable(capture.dump()));
    // Bit 0 of the flags marks an encrypted entry. Folder entries have no data to protect and must
    // stay unmarked even when a password is used, hence the look at the trailing slash.
    for (const EntryInfo &e : readEntries(archive))
        QCOMPARE(bool(e.flag & 1), usePassword && !e.name.endsWith('/'));

    const QString dest = path("dest");
    QVERIFY2(ZipHelper::extractFiles(archive, dest, usePassword, password, false),
             qPrintable(capture.dump()));
    // dest doesn't exist before the call, so the extraction has to create it. Both trees start at
    // Job, and the comparison also covers Empty, which no file comparison could show to be there.
    QCOMPARE(tree(dest), tree(path("src")));
    for (const char *f : {"Job/a.txt", "Job/.hidden", "Job/Art/logo.eps", "Job/Art/Deep/data.bin"}) {
        QCOMPARE(readOrMissing(dest + "/" + f), readOrMissing(path("src/") + QLatin1String(f)));
        QCOMPARE(QFileInfo(dest + "/" + f).lastModified(), kTime);
    }
}

void tst_ZipHelper::roundTripFile_data()
{
    QTest::addColumn<bool>("usePassword");
    QTest::newRow("plain") << false;
    QTest::newRow("password") << true;
}

void tst_ZipHelper::roundTripFile()
{
    QFETCH(bool, usePassword);
    QVERIFY(writeFile(path("src/report.pdf"), "%PDF-1.4 body"));
    QVERIFY(ZipHelper::compressItem(path("src/report.pdf"), path("r.zip"), usePassword, "pw", -1));
    // For a single file the only entry is the bare file name, without the folder it came from.
    QCOMPARE(entryNames(path("r.zip")), QStringList{"report.pdf"});
    QVERIFY(ZipHelper::extractFiles(path("r.zip"), path("dest"), usePassword, "pw", false));
    QCOMPARE(readOrMissing(path("dest/report.pdf")), QByteArray("%PDF-1.4 body"));
}

void tst_ZipHelper::entryOrderAndRootName_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("item") << "item" << "Job/";
    QTest::newRow("root name") << "root" << "Order/";
    QTest::newRow("contents") << "contents" << "";
}

void tst_ZipHelper::entryOrderAndRootName()
{
    QFETCH(QString, mode);
    QFETCH(QString, prefix);
    const QString job = path("src/Job");
    QVERIFY(writeFile(job + "/a.txt", "a"));
    QVERIFY(writeFile(job + "/Sub/b.txt", "b"));
    QVERIFY(writeFile(job + "/Sub/Inner/c.txt", "c"));
    const QString archive = path("o.zip");
    bool ok = false;
    if (mode == "item")
        ok = ZipHelper::compressItem(job, archive, false, QString(), -1);
    else if (mode == "root")
        ok = ZipHelper::compressItem(job, archive, false, QString(), -1, "Order");
    else
        ok = ZipHelper::compressFolderContents(job, archive, false, QString(), -1);
    QVERIFY(ok);
    const QStringList names = entryNames(archive);
    // With a root, the root folder's own entry must come first. compressFolderContents has no
    // root, so its prefix is empty and nothing is taken off the list.
    if (!prefix.isEmpty())
        QCOMPARE(names.first(), prefix);
    // Breadth-first: no entry of Sub/Inner before every entry of the top.
    QStringList rest = names;
    if (!prefix.isEmpty())
        rest.removeFirst();
    // Below the root there are exactly five entries: Sub/, a.txt, Sub/Inner/, Sub/b.txt and
    // Sub/Inner/c.txt. The check also guards the at(4) at the end, which needs a fifth element.
    QCOMPARE(rest.size(), 5);
    for (const QString &n : rest)
        QVERIFY2(n.startsWith(prefix), qPrintable(n));
    // The order within one level is left open, so each level is cut out and sorted before the
    // comparison. The sort is by code unit and puts capitals first, which is why Sub/ stands
    // before a.txt in the expected list.
    QStringList top = rest.mid(0, 2);
    top.sort();
    QCOMPARE(top, QStringList({prefix + "Sub/", prefix + "a.txt"}));
    QStringList middle = rest.mid(2, 2);
    middle.sort();
    QCOMPARE(middle, QStringList({prefix + "Sub/Inner/", prefix + "Sub/b.txt"}));
    QCOMPARE(rest.at(4), prefix + "Sub/Inner/c.txt");
}

void tst_ZipHelper::rootNameOfJobWithBackslash_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QStringList>("entries");
    // The name on disk differs from the root name, so the test can tell which of them the archive
    // took. In these literals "\\" is one backslash.
    QTest::newRow("file") << "_ABCDE_b\\s.txt" << "b\\s.txt" << QStringList{"b\\s.txt"};
    QTest::newRow("folder") << "_ABCDE_f\\g" << "f\\g" << QStringList{"f\\g/", "f\\g/in.txt"};
    QTest::newRow("slash-free root") << "_ABCDE_plain.txt" << "plain.txt" << QStringList{"plain.txt"};
}

// A job's name holding "\" (a Linux name may) is the entry's root as it is,
// never cut there as though it were a folder.
void tst_ZipHelper::rootNameOfJobWithBackslash()
{
    QFETCH(QString, item);
    QFETCH(QString, rootName);
    QFETCH(QStringList, entries);
    const QString job = path("src/") + item;
    // More than one expected entry marks the row whose item is a folder. Writing in.txt into it
    // creates the folder as well.
    if (entries.size() > 1)
        QVERIFY(writeFile(job + "/in.txt", "inside"));
    else
        QVERIFY(writeFile(job, "the job"));
    QVERIFY(ZipHelper::compressItem(job, path("b.zip"), false, QString(), -1, rootName));
    QCOMPARE(entryNames(path("b.zip")), entries);
}

void tst_ZipHelper::archiveSuffix_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    // The suffix is added only when the given path holds no dot. The second row shows that a dot
    // in a folder's name counts too: "my.folder/out" is written just as it is.
    QTest::newRow("no dot") << "out" << "out.zip";
    QTest::newRow("dot in folder") << "my.folder/out" << "my.folder/out";
    QTest::newRow("own suffix") << "out.sflow" << "out.sflow";
}

void tst_ZipHelper::archiveSuffix()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    const QString base = m_dir->path();
    // Since a dot anywhere in the path stops the suffix, a dot in the base folder would make the
    // first row come out as "out" instead of "out.zip".
    if (base.contains('.'))
        QSKIP("the temporary folder's path holds a dot");
    QDir().mkpath(base + "/my.folder");
    QVERIFY(writeFile(base + "/f.txt", "x"));
    QVERIFY(ZipHelper::compressItem(base + "/f.txt", base + "/" + given, false, QString(), -1));
    QVERIFY(QFileInfo::exists(base + "/" + written));
}

void tst_ZipHelper::methodAndAttributes()
{
    // 32 equal letters are sure to get shorter, so the default level has every reason to choose
    // deflate here, while level 0 must give method 0.
    QVERIFY(writeFile(path("src/Job/a.txt"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    QVERIFY(ZipHelper::compressItem(path("src/Job"), path("stored.zip"), false, QString(), 0));
    QVERIFY(ZipHelper::compressItem(path("src/Job"), path("deflated.zip"), false, QString(), -1));
    const QList<EntryInfo> stored = readEntries(path("stored.zip"));
    const QList<EntryInfo> deflated = readEntries(path("deflated.zip"));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(1).method, 0);
    QCOMPARE(deflated.at(1).method, Z_DEFLATED);
    // The folder and the file carry their types in the upper half.
    QCOMPARE(stored.at(0).external & 0x40000010u, 0x40000010u);
    QCOMPARE(stored.at(0).external & 0x80000000u, 0u);
    QCOMPARE(stored.at(1).external & 0x80000000u, 0x80000000u);
    QCOMPARE(stored.at(1).external & 0x01000000u, 0x01000000u);
    // The name field alone, outside the Japanese environment, as a standard
    // extra block (2-byte length); UTF-8 names carry the encoding flag.
    QCOMPARE(stored.at(1).extra, QByteArray("\xD3\xD7\x03\x00\xEF\xBB\xBF", 7));
    QCOMPARE(stored.at(1).flag & 0x800u, 0x800u);
}

void tst_ZipHelper::appendsToExistingArchive()
{
    QVERIFY(writeFile(path("one.txt"), "1"));
    QVERIFY(writeFile(path("two.txt"), "2"));
    QVERIFY(ZipHelper::compressItem(path("one.txt"), path("a.zip"), false, QString(), -1));
    // The second call names an archive that is already there and must add to it, keeping the first
    // entry and its place. A caller who wants a new archive has to remove the old file first.
    QVERIFY(ZipHelper::compressItem(path("two.txt"), path("a.zip"), false, QString(), -1));
    QCOMPARE(entryNames(path("a.zip")), QStringList({"one.txt", "two.txt"}));
}

void tst_ZipHelper::foreignEncryptedArchives_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("files");
    // Made by Info-ZIP with "-P right"; both use data descriptors.
    QTest::newRow("deflated and stored") << "secret.zip" << "right"
                                         << QStringList({"deflated.txt", "stored.bin"});
    QTest::newRow("streamed") << "streamed.zip" << "right" << QStringList({"deflated.txt"});
    // An empty list of files stands for a refused archive: the test expects the call to fail and
    // the destination to hold nothing. The archives are fixed files, so this outcome is the same
    // on every run.
    QTest::newRow("wrong password") << "secret.zip" << "wrong" << QStringList();
}

void tst_ZipHelper::foreignEncryptedArchives()
{
    QFETCH(QString, archive);
    QFETCH(QString, password);
    QFETCH(QStringList, files);
    const bool ok = ZipHelper::extractFiles(QStringLiteral(TEST_DATA_DIR "/") + archive,
                                            path("dest"), true, password, false);
    QCOMPARE(ok, !files.isEmpty());
    QCOMPARE(tree(path("dest")), files);
    // Rebuilds what was packed into the fixtures: 2000 copies of a 23-byte line, 46000 bytes, and
    // 30000 bytes of a pattern that repeats every 251. The loops and the archives belong together,
    // and changing one means making the other again.
    QByteArray deflated;
    for (int i = 0; i < 2000; ++i)
        deflated += "Lomvard print job line\n";
    QByteArray stored(30000, '\0');
    for (int i = 0; i < stored.size(); ++i)
        stored[i] = char((i * 7) % 251);
    if (files.contains("deflated.txt"))
        QCOMPARE(readOrMissing(path("dest/deflated.txt")), deflated);
    if (files.contains("stored.bin"))
        QCOMPARE(readOrMissing(path("dest/stored.bin")), stored);
}

void tst_ZipHelper::readableByInfoZip()
{
    if (!QFileInfo::exists("/usr/bin/unzip"))
        QSKIP("Info-ZIP unzip is not installed");
    const QString job = makeJob(path("src"));
    QVERIFY(ZipHelper::compressItem(job, path("j.zip"), true, "pass word", -1));
    QProcess unzip;
    // The arguments go to the program as a list without a shell, so the space in the password
    // needs no quoting and reaches unzip as part of one argument.
    unzip.start("/usr/bin/unzip", {"-q", "-P", "pass word", path("j.zip"), "-d", path("dest")});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QCOMPARE(readOrMissing(path("dest/Job/Art/Deep/data.bin")), readOrMissing(job + "/Art/Deep/data.bin"));
}

void tst_ZipHelper::passwordRefused_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("usePassword");
    QTest::addColumn<QString>("password");
    // Both levels are covered because a wrong key shows differently in deflated and in stored
    // data. The last two rows keep apart a caller who gives no password from one who asks for its
    // use with an empty text, and both must be refused.
    QTest::newRow("wrong, deflated") << -1 << true << "wrong";
    QTest::newRow("wrong, stored") << 0 << true << "wrong";
    QTest::newRow("none given") << -1 << false << "";
    QTest::newRow("empty password") << 0 << true << "";
}

void tst_ZipHelper::passwordRefused()
{
    QFETCH(int, level);
    QFETCH(bool, usePassword);
    QFETCH(QString, password);
    QVERIFY(writeFile(path("secret.txt"), QByteArray(5000, 'S')));
    QVERIFY(ZipHelper::compressItem(path("secret.txt"), path("s.zip"), true, "right", level));
    TestSupport::LogCapture capture;
    // The call has to fail without leaving secret.txt behind. The later call with the right
    // password uses the same archive and destination, which shows that the refusal changed
    // neither.
    QVERIFY(!ZipHelper::extractFiles(path("s.zip"), path("dest"), usePassword, password, false));
    // The archive's encryption header checks a password by one byte, so
    // about one wrong password in 256 gets past the open (the header's bytes
    // are random per archive) and is caught by the entry's checksum instead.
    QVERIFY2(capture.contains(SevAssert, "Error with zipfile in unzOpenCurrentFilePassword",
                              kExtractContext)
                 || (usePassword
                     && capture.contains(SevAssert, "Error with zipfile in unzCloseCurrentFile",
                                         kExtractContext)),
             qPrintable(capture.dump()));
    QVERIFY(!QFileInfo::exists(path("dest/secret.txt")));
    // The right one still opens it.
    QVERIFY(ZipHelper::extractFiles(path("s.zip"), path("dest"), true, "right", false));
    QCOMPARE(readOrMissing(path("dest/secret.txt")), QByteArray(5000, 'S'));
}

void tst_ZipHelper::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each row is another way out of the destination: going up at once, going up further than a
    // first folder went down, an absolute path, a backslash as separator, a drive letter, and a
    // folder entry, which has no data but would still create something.
    QTest::newRow("parent") << QByteArray("../evil.txt");
    QTest::newRow("deep parent") << QByteArray("a/../../evil.txt");
    QTest::newRow("absolute") << QByteArray("/tmp/evil-abs.txt");
    QTest::newRow("backslash parent") << QByteArray("..\\evil.txt");
    QTest::newRow("drive") << QByteArray("C:/evil.txt");
    QTest::newRow("parent folder entry") << QByteArray("../evildir/");
}

void tst_ZipHelper::hostileNames()
{
    QFETCH(QByteArray, name);
    // The destination lies one level inside a sandbox, so a name that climbs one step too far
    // lands where tree(sandbox) sees it. For example dest/a/../../evil.txt would be
    // sandbox/evil.txt.
    const QString sandbox = path("sandbox");
    const QString dest = sandbox + "/dest";
    QDir().mkpath(dest);
    const QString archive = path("hostile.zip");
    // The harmless entry comes first on purpose. It shows that the archive is readable and that
    // entries unpacked before the refused one are not taken back.
    QVERIFY(writeFile(archive, buildZip({{"ok.txt", "fine", {}}, {name, "evil", {}}})));
    TestSupport::LogCapture capture;
    QVERIFY(!ZipHelper::extractFiles(archive, dest, false, QString(), false));
    // The message holds the name with its backslashes already made slashes, so the "..\\evil.txt"
    // row looks for "../evil.txt".
    QVERIFY2(capture.find("Unsafe entry name in the zip archive: " + QString::fromUtf8(name).replace('\\', '/')
                          + " in " + archive).severity == SevAssert,
             qPrintable(capture.dump()));
    // Nothing outside the destination; what came before stays.
    QCOMPARE(tree(sandbox), QStringList({"dest", "dest/ok.txt"}));
    QVERIFY(!QFileInfo::exists("/tmp/evil-abs.txt"));
    QVERIFY(!QFileInfo::exists(path("evil.txt")));
}

void tst_ZipHelper::linkInDestinationRefused()
{
    const QString outside = path("outside");
    QDir().mkpath(outside);
    const QString dest = path("dest");
    QDir().mkpath(dest);
    // The entry's name has no ".." and would pass a check of its text alone. Only a look at the
    // disk shows that dest/link leads to another folder, which must still be empty afterwards.
    QVERIFY(QFile::link(outside, dest + "/link"));
    QVERIFY(writeFile(path("l.zip"), buildZip({{"link/pwned.txt", "x", {}}})));
    TestSupport::LogCapture capture;
    QVERIFY(!ZipHelper::extractFiles(path("l.zip"), dest, false, QString(), false));
    QVERIFY(QDir(outside).isEmpty());
    QVERIFY(capture.contains(SevAssert,
                             "Unsafe entry name in the zip archive: link/pwned.txt in " + path("l.zip")));
}

void tst_ZipHelper::limits_data()
{
    QTest::addColumn<qint64>("maxEntries");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    // The archive has three entries of 100 bytes. The first row sets both limits to exactly those
    // sums and must pass, so a limit is the highest allowed value. With 250 bytes, a and b use 200
    // and c would bring it to 300.
    QTest::newRow("within") << qint64(3) << qint64(300) << true << QString();
    QTest::newRow("entries") << qint64(2) << qint64(300) << false
                             << "Zip archive exceeds the extraction limit of 2 entries: ";
    QTest::newRow("bytes") << qint64(3) << qint64(250) << false
                           << "Zip archive exceeds the extraction limit of 250 bytes: ";
}

void tst_ZipHelper::limits()
{
    QFETCH(qint64, maxEntries);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QVERIFY(writeFile(path("l.zip"), buildZip({{"a", QByteArray(100, 'a'), {}},
                                               {"b", QByteArray(100, 'b'), {}},
                                               {"c", QByteArray(100, 'c'), {}}})));
    // The two values are given by position, entries first and then bytes. The setting holds for
    // the whole process until cleanup puts the default back.
    ZipHelper::setExtractionLimits({maxEntries, maxBytes});
    TestSupport::LogCapture capture;
    QCOMPARE(ZipHelper::extractFiles(path("l.zip"), path("dest"), false, QString(), false), ok);
    if (!ok) {
        QVERIFY2(capture.contains(SevAssert, message + path("l.zip")), qPrintable(capture.dump()));
        QVERIFY(!QFileInfo::exists(path("dest/c"))); // no partial file
    }
}

void tst_ZipHelper::names_data()
{
    QTest::addColumn<QByteArray>("nameBytes");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<QString>("expected");
    // The older form has a length of four bytes with the high byte first, here 00 00 00 03, where
    // the standard form two rows on has two bytes with the low one first. In both, length 3 covers
    // only the byte order mark, so there is no name in the field and the entry's own bytes are
    // used.
    const QByteArray bom("\xD3\xD7\x00\x00\x00\x03\xEF\xBB\xBF", 9);
    QTest::newRow("utf8 raw") << QByteArray("caf\xC3\xA9.txt") << QByteArray() << false
                              << QString::fromUtf8("caf\xC3\xA9.txt");
    QTest::newRow("mac roman") << QByteArray("caf\x8E.txt") << QByteArray() << false
                               << QString::fromUtf8("caf\xC3\xA9.txt");
    QTest::newRow("bom only field, older form") << QByteArray("caf\xC3\xA9.txt") << bom << false
                                                << QString::fromUtf8("caf\xC3\xA9.txt");
    QTest::newRow("bom only field") << QByteArray("caf\xC3\xA9.txt")
                                    << QByteArray("\xD3\xD7\x03\x00\xEF\xBB\xBF", 7) << false
                                    << QString::fromUtf8("caf\xC3\xA9.txt");
    // Standard blocks of other tools before the name field are passed over.
    const QByteArray afterOthers = QByteArray::fromHex("5554" "0500" "0300000000" "7578" "0000")
        + QByteArray("\xD3\xD7\x08\x00\xEF\xBB\xBF", 7) + "n.txt";
    QTest::newRow("name field after others") << QByteArray("whatever.txt") << afterOthers << false
                                             << "n.txt";
    const QByteArray macRoman("caf\x8E.txt");
    // The block's 14 bytes are a version byte, four bytes of CRC and nine of UTF-8 name. The CRC
    // is that of the name in the header, which ties the block to it. The block says "cof" where
    // the header says "caf", so the result shows which one was used.
    QByteArray unicodePath = QByteArray::fromHex("7570") + char(5 + 9) + '\0' + '\x01';
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(macRoman.constData()), uInt(macRoman.size())));
    for (int shift = 0; shift < 32; shift += 8)
        unicodePath += char((crc >> shift) & 0xFF);
    unicodePath += QByteArray("cof\xC3\xA9.txt");
    QTest::newRow("unicode path block") << macRoman << unicodePath << false
                                        << QString::fromUtf8("cof\xC3\xA9.txt");
    // The same block beside another header name: its CRC no longer fits, so it must be ignored.
    // The header's 0x8F is then read as Mac Roman and gives an e with a grave accent.
    QTest::newRow("unicode path of other bytes") << QByteArray("caf\x8F.txt") << unicodePath << false
                                                 << QString::fromUtf8("caf\xC3\xA8.txt");
    // The block announces 9 bytes and holds one. It must be passed over without reading beyond the
    // extra data or failing the entry.
    QTest::newRow("cut block") << QByteArray("caf\xC3\xA9.txt") << QByteArray::fromHex("5554" "0900" "03")
                               << false << QString::fromUtf8("caf\xC3\xA9.txt");
    // Length 0x0D is 13: 3 bytes for the mark, 6 for the two characters and 4 for ".txt".
    QByteArray field("\xD3\xD7\x00\x00\x00\x0D\xEF\xBB\xBF", 9);
    field += QByteArray("\xE6\x97\xA5\xE6\x9C\xAC.txt"); // 日本.txt
    QTest::newRow("name field wins") << QByteArray("whatever.txt") << field << false
                                     << QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt");
    QTest::newRow("shift-jis raw") << QByteArray("\x93\xfa\x96\x7b.txt") << QByteArray() << true
                                   << QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt");
    QTest::newRow("decomposed made NFC") << QByteArray("cafe\xCC\x81.txt") << QByteArray() << false
                                         << QString::fromUtf8("caf\xC3\xA9.txt");
}

void tst_ZipHelper::names()
{
    QFETCH(QByteArray, nameBytes);
    QFETCH(QByteArray, extra);
    QFETCH(bool, japanese);
    QFETCH(QString, expected);
    EncodeEnvironment::setRunningInJapaneseEnvironment(japanese);
    // The entry keeps the default system byte of RawEntry, Unix, which is why unmarked bytes that
    // aren't UTF-8 are expected as Mac Roman. Other systems have their own rows in
    // namesWithoutEncoding.
    QVERIFY(writeFile(path("n.zip"), buildZip({{nameBytes, "content", extra}})));
    QVERIFY(ZipHelper::extractFiles(path("n.zip"), path("dest"), false, QString(), false));
    QCOMPARE(tree(path("dest")), QStringList{expected});
}

void tst_ZipHelper::namesWithoutEncoding_data()
{
    QTest::addColumn<int>("host"); // "version made by", high byte
    QTest::addColumn<QByteArray>("nameBytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("guessed"); // empty: the bytes said it
    // The literal is split because a hex escape takes every hex digit that follows: "\x9aber"
    // would swallow the b and the e. In code page 437 the three bytes are U with umlaut, o with
    // umlaut and sharp s.
    const QByteArray dos("\x9a" "ber_Gr\x94\xe1" "e.pdf"); // what Windows' own zip writes
    QTest::newRow("ms-dos") << 0 << dos << QString::fromUtf8("Über_Größe.pdf") << "IBM 437";
    QTest::newRow("windows ntfs") << 10 << dos << QString::fromUtf8("Über_Größe.pdf") << "IBM 437";
    QTest::newRow("vfat") << 14 << dos << QString::fromUtf8("Über_Größe.pdf") << "IBM 437";
    QTest::newRow("unix, mac roman") << 3 << QByteArray("caf\x8E.txt") << QString::fromUtf8("café.txt")
                                     << "Mac Roman";
    QTest::newRow("os x, mac roman") << 19 << QByteArray("caf\x8E.txt") << QString::fromUtf8("café.txt")
                                     << "Mac Roman";
    // The maker's system matters only when the bytes leave a doubt. Valid UTF-8 and plain ASCII
    // are taken as they are, and then nothing is reported as guessed.
    QTest::newRow("ms-dos, utf-8 bytes") << 0 << QByteArray("caf\xC3\xA9.txt")
                                         << QString::fromUtf8("café.txt") << "";
    QTest::newRow("ms-dos, ascii") << 0 << QByteArray("plain.txt") << "plain.txt" << "";
}

// Names without the UTF-8 flag are read as the format says for the system
// that made the archive, and the report says where an encoding was assumed.
void tst_ZipHelper::namesWithoutEncoding()
{
    QFETCH(int, host);
    QFETCH(QByteArray, nameBytes);
    QFETCH(QString, expected);
    QFETCH(QString, guessed);
    RawEntry entry{nameBytes, "content", QByteArray()};
    // The high byte names the system and the low byte the format version, so host 10 gives 0x0A14.
    entry.madeBy = quint16((host << 8) | 20);
    QVERIFY(writeFile(path("n.zip"), buildZip({entry})));
    ZipHelper::Report report;
    QVERIFY(ZipHelper::extractFiles(path("n.zip"), path("dest"), false, QString(), false, &report));
    QCOMPARE(tree(path("dest")), QStringList{expected});
    if (guessed.isEmpty())
        QCOMPARE(report.guessed, (QList<QPair<QString, QString>>()));
    else
        QCOMPARE(report.guessed, (QList<QPair<QString, QString>>{{guessed, expected}}));
}

// Two entries of one name: both contents come out, the second under a
// version number that the report names.
void tst_ZipHelper::entriesOfOneNameAllKept()
{
    QVERIFY(writeFile(path("same.zip"),
                      buildZip({{"job/same.txt", "first", QByteArray()},
                                {"job/other.txt", "other", QByteArray()},
                                {"job/same.txt", "second", QByteArray()},
                                {"job/same.txt", "third", QByteArray()}})));
    ZipHelper::Report report;
    QVERIFY(ZipHelper::extractFiles(path("same.zip"), path("dest"), false, QString(), false, &report));
    // Numbering starts at 2 and goes before the suffix. It applies to names repeated within one
    // archive; a file that lay in the destination before the call is replaced instead, as
    // failedEntryKeepsExistingFile shows.
    QCOMPARE(tree(path("dest")),
             (QStringList{"job", "job/other.txt", "job/same.txt", "job/same2.txt", "job/same3.txt"}));
    QCOMPARE(TestSupport::readFile(path("dest/job/same.txt")), QByteArray("first"));
    QCOMPARE(TestSupport::readFile(path("dest/job/same2.txt")), QByteArray("second"));
    QCOMPARE(TestSupport::readFile(path("dest/job/same3.txt")), QByteArray("third"));
    // Both pairs give the name as the archive has it and not the previous version number, in the
    // order of the entries.
    QCOMPARE(report.renamed, (QList<QPair<QString, QString>>{{"job/same.txt", "job/same2.txt"},
                                                             {"job/same.txt", "job/same3.txt"}}));
}

void tst_ZipHelper::japaneseRoundTrip()
{
    const QString name = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC.txt");
    QVERIFY(writeFile(path("src/") + name, "nihon"));
    EncodeEnvironment::setRunningInJapaneseEnvironment(true);
    QVERIFY(ZipHelper::compressItem(path("src/") + name, path("j.zip"), false, QString(), -1));
    const QList<EntryInfo> entries = readEntries(path("j.zip"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).name, QTextCodec::codecForName("Shift-JIS")->fromUnicode(name));
    // The name field, then the Info-ZIP Unicode path block for other tools;
    // no UTF-8 flag on Shift-JIS names.
    const QByteArray sjis = QTextCodec::codecForName("Shift-JIS")->fromUnicode(name);
    QByteArray expected("\xD3\xD7", 2);
    // The name has 10 bytes in UTF-8, so this length is 13 and the one of the second block 5 + 10
    // = 15. Writing 0 as the high byte works only while the name is this short.
    expected += char(3 + name.toUtf8().size());
    expected += '\0';
    expected += QByteArray("\xEF\xBB\xBF") + name.toUtf8();
    expected += QByteArray("\x75\x70", 2) + char(5 + name.toUtf8().size()) + '\0' + '\x01';
    // Taken over the Shift-JIS bytes, because a reader compares it with the name in the header. A
    // CRC of the UTF-8 form would make other tools ignore the block.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(sjis.constData()), uInt(sjis.size())));
    for (int shift = 0; shift < 32; shift += 8)
        expected += char((crc >> shift) & 0xFF);
    expected += name.toUtf8();
    QCOMPARE(entries.at(0).extra, expected);
    QCOMPARE(entries.at(0).flag & 0x800u, 0u);
    // Read back in either environment through the name field.
    QVERIFY(ZipHelper::extractFiles(path("j.zip"), path("dest1"), false, QString(), false));
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    QVERIFY(ZipHelper::extractFiles(path("j.zip"), path("dest2"), false, QString(), false));
    QCOMPARE(tree(path("dest1")), QStringList{name});
    QCOMPARE(tree(path("dest2")), QStringList{name});
    // Written outside it, the raw bytes are UTF-8.
    QVERIFY(ZipHelper::compressItem(path("src/") + name, path("u.zip"), false, QString(), -1));
    QCOMPARE(readEntries(path("u.zip")).at(0).name, name.toUtf8());
}

void tst_ZipHelper::wantedNames_data()
{
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("result");
    // The comparison ignores case and looks only at the last part of the path. The files land
    // directly in the destination, without x/ and y/, and keep the spelling of the archive.
    QTest::newRow("two of three") << QStringList({"a.pdf", "B.TXT"}) << true
                                  << QStringList({"A.PDF", "b.txt"});
    // Finding nothing is a failure for the caller, and so is an empty list, which does not mean
    // that everything is wanted.
    QTest::newRow("no match") << QStringList({"none.pdf"}) << false << QStringList();
    QTest::newRow("nothing asked") << QStringList() << false << QStringList();
}

void tst_ZipHelper::wantedNames()
{
    QFETCH(QStringList, wanted);
    QFETCH(bool, ok);
    QFETCH(QStringList, result);
    QVERIFY(writeFile(path("w.zip"), buildZip({{"x/", {}, {}, 0x41ED0010},
                                               {"x/A.PDF", "pdf", {}},
                                               {"y/b.txt", "txt", {}},
                                               {"z/c.doc", "doc", {}}})));
    QDir().mkpath(path("dest"));
    QCOMPARE(ZipHelper::extractFiles(path("w.zip"), wanted, path("dest"), false, QString()), ok);
    QCOMPARE(tree(path("dest")), result);
}

void tst_ZipHelper::flatten()
{
    // a and a/b do nothing but lead to the level where e and c lie side by side, and the expected
    // tree starts there. c has no entry of its own, so its folder must be made from the path of
    // f.txt.
    QVERIFY(writeFile(path("f.zip"), buildZip({{"a/", {}, {}, 0x41ED0010},
                                               {"a/b/", {}, {}, 0x41ED0010},
                                               {"a/b/e/", {}, {}, 0x41ED0010},
                                               {"a/b/c/f.txt", "f", {}}})));
    QVERIFY(ZipHelper::extractFiles(path("f.zip"), path("dest"), false, QString(), true));
    QCOMPARE(tree(path("dest")), QStringList({"c", "c/f.txt", "e"}));
}

void tst_ZipHelper::companionsFromMacosx()
{
    const QByteArray valid = companionBytes("EPSF", "ART5");
    // The cases share one archive: a valid companion, a broken one, one beside its file, and one
    // whose file is missing. The last, for orphan.txt, is well formed and still must not show up
    // in the result.
    QVERIFY(writeFile(path("m.zip"), buildZip({{"Job/", {}, {}, 0x41ED0010},
                                               {"Job/logo.eps", "eps", {}},
                                               {"__MACOSX/Job/._logo.eps", valid, {}},
                                               {"Job/bad.txt", "bad", {}},
                                               {"__MACOSX/Job/._bad.txt", "not a companion", {}},
                                               {"Job/own.txt", "own", {}},
                                               {"Job/._own.txt", valid, {}},
                                               {"__MACOSX/Job/._orphan.txt", valid, {}}})));
    TestSupport::LogCapture capture;
    // A broken companion is logged but doesn't fail the extraction, since the file it belongs to
    // is complete without it.
    QVERIFY(ZipHelper::extractFiles(path("m.zip"), path("dest"), false, QString(), false));
    // The valid companion now lies beside its file, the invalid one is gone,
    // a companion that came beside its file stays, and "__MACOSX" is gone.
    QCOMPARE(tree(path("dest")), QStringList({"Job", "Job/._logo.eps", "Job/._own.txt",
                                              "Job/bad.txt", "Job/logo.eps", "Job/own.txt"}));
    QCOMPARE(readOrMissing(path("dest/Job/._logo.eps")), valid);
    QVERIFY(capture.contains(SevAssert, "Can't read magic number from appledouble file"));
}

void tst_ZipHelper::companionsTravelUnderMacosx()
{
    // The Mac information of a file (its companion beside it) goes under
    // "__MACOSX/" right after the file's entry, 82 bytes without a fork.
    QVERIFY(writeFile(path("src/Job/logo.eps"), "eps"));
    QVERIFY(writeFile(path("src/Job/._logo.eps"), companionBytes("EPSF", "ART5")));
    // A companion without a file, one without Mac information and one of a
    // folder are items of their own.
    QVERIFY(writeFile(path("src/Job/._orphan"), companionBytes("EPSF", "ART5")));
    QVERIFY(writeFile(path("src/Job/plain.txt"), "p"));
    // Four zero bytes each for type and creator count as no Mac information, so this companion is
    // treated as an ordinary file and keeps its name under Job/.
    QVERIFY(writeFile(path("src/Job/._plain.txt"), companionBytes(QByteArray(4, '\0'), QByteArray(4, '\0'))));
    QVERIFY(writeFile(path("src/Job/Art/x"), "x"));
    QVERIFY(writeFile(path("src/Job/._Art"), companionBytes("fold", "MACS")));
    QVERIFY(ZipHelper::compressItem(path("src/Job"), path("c.zip"), false, QString(), 0));
    const QList<EntryInfo> entries = readEntries(path("c.zip"));
    QStringList names;
    for (const EntryInfo &e : entries)
        names.append(QString::fromUtf8(e.name));
    const int file = int(names.indexOf("Job/logo.eps"));
    // Index 0 is the Job/ entry, so a found file must lie above it, and a missing one would give
    // -1. The position is taken before the list is sorted, while it still matches entries.
    QVERIFY(file > 0);
    QCOMPARE(names.value(file + 1), QStringLiteral("__MACOSX/Job/._logo.eps"));
    QCOMPARE(entries.at(file + 1).size, qint64(82));
    names.sort();
    QCOMPARE(names, QStringList({"Job/", "Job/._Art", "Job/._orphan", "Job/._plain.txt", "Job/Art/",
                                 "Job/Art/x", "Job/logo.eps", "Job/plain.txt",
                                 "__MACOSX/Job/._logo.eps"}));
    // A single file takes its companion along as well.
    QVERIFY(ZipHelper::compressItem(path("src/Job/logo.eps"), path("one.zip"), false, QString(), -1));
    // Without a folder around the file, its companion goes directly under "__MACOSX/".
    QCOMPARE(entryNames(path("one.zip")), QStringList({"logo.eps", "__MACOSX/._logo.eps"}));
    // No temporary folder stays behind.
    QVERIFY(QDir(QDir::tempPath()).entryList({"logo.eps_*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void tst_ZipHelper::macRoundTrip()
{
    // A folder tree with a resource fork, Finder information and names
    // outside ASCII comes back with content, names, times and companions.
    const QString job = path("src/") + QString::fromUtf8("J\xC3\xB6" "b");
    const QString tif = job + QString::fromUtf8("/Bild \xC3\xBC.tif");
    const QString inner = job + QString::fromUtf8("/\xE6\x97\xA5\xE6\x9C\xAC/caf\xC3\xA9.txt");
    QVERIFY(writeFile(tif, "II*\0 image"));
    QVERIFY(writeFile(inner, "text"));
    // The pattern repeats every 251 bytes, a prime number, so a block that is lost, doubled or
    // moved by a usual buffer size doesn't match by chance.
    QByteArray fork(30000, '\0');
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i % 251);
    // Type, creator and two bytes of flags, filled up to the 32 bytes that Finder information has.
    // The explicit 10 keeps the zero byte at the end of the literal.
    const QByteArray info = QByteArray("TIFF8BIM\x01\x00", 10).leftJustified(32, '\0');
    QVERIFY(AppleDouble::writeMacInfo(tif, &info, &fork));
    QVERIFY(AppleFiles::setTypeAndCreator(inner, "TEXT", "ttxt"));
    // The times are set after all writing, because adding Mac information touches files and would
    // change them again.
    for (const QString &f : {tif, inner, AppleDouble::getDotUnderScore(tif), AppleDouble::getDotUnderScore(inner)}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(kTime, QFileDevice::FileModificationTime));
    }
    // The level also decides about the password: -1 runs without one and 0 with "pw". So deflated
    // plain and stored encrypted data are both covered in two rounds.
    for (const int level : {-1, 0}) {
        const QString archive = path(QStringLiteral("mac%1.zip").arg(level));
        const QString dest = path(QStringLiteral("dest%1").arg(level));
        TestSupport::LogCapture capture;
        QVERIFY2(ZipHelper::compressItem(job, archive, level == 0, "pw", level), qPrintable(capture.dump()));
        QVERIFY2(ZipHelper::extractFiles(archive, dest, level == 0, "pw", false), qPrintable(capture.dump()));
        QCOMPARE(tree(dest), tree(path("src")));
        // Cutting off the length of the source folder leaves the part from "/J" on, which is then
        // put behind the new destination.
        const QString back = dest + tif.mid(path("src").size());
        const QString backInner = dest + inner.mid(path("src").size());
        QCOMPARE(readOrMissing(back), readOrMissing(tif));
        QCOMPARE(readOrMissing(backInner), QByteArray("text"));
        QCOMPARE(QFileInfo(back).lastModified(), kTime);
        QCOMPARE(QFileInfo(backInner).lastModified(), kTime);
        QByteArray backInfo;
        qint64 forkLength = 0;
        QVERIFY(AppleDouble::readFinderInfo(back, &backInfo, &forkLength));
        QCOMPARE(backInfo, info);
        // The fork begins at byte 82 of the companion, after 50 bytes of header and 32 of Finder
        // information.
        QCOMPARE(readOrMissing(AppleDouble::getDotUnderScore(back)).mid(82), fork);
        QString type, creator;
        QVERIFY(AppleFiles::getTypeAndCreator(backInner, type, creator));
        QCOMPARE(type + creator, QStringLiteral("TEXTttxt"));
    }
}

void tst_ZipHelper::readByOtherTools()
{
    // Archives written here are listed by zipinfo and by Python's zipfile,
    // names outside ASCII included, and their data checks out.
    const QString python = QStandardPaths::findExecutable("python3");
    const QString zipinfo = QStandardPaths::findExecutable("zipinfo");
    if (python.isEmpty() || zipinfo.isEmpty())
        QSKIP("python3 or zipinfo is not installed");
    const QString job = makeJob(path("src"));
    QVERIFY(writeFile(job + QString::fromUtf8("/caf\xC3\xA9 \xE6\x97\xA5.txt"), "utf"));
    QVERIFY(writeFile(job + "/Art/logo.eps.x", "eps"));
    QVERIFY(AppleFiles::setTypeAndCreator(job + "/Art/logo.eps", "EPSF", "ART5"));
    QVERIFY(ZipHelper::compressItem(job, path("o.zip"), false, QString(), -1));
    // The list read through minizip is the reference for both tools. The two checks below make
    // sure that the interesting names, a companion and one outside ASCII, are really in it before
    // anything is compared.
    QStringList expected = entryNames(path("o.zip"));
    QVERIFY(expected.contains("__MACOSX/Job/Art/._logo.eps"));
    QVERIFY(expected.contains(QString::fromUtf8("Job/caf\xC3\xA9 \xE6\x97\xA5.txt")));
    expected.sort();

    QProcess py;
    // testzip reads every entry and returns the first with a wrong checksum, or None, which
    // becomes the exit code. The names are written as UTF-8 bytes to the raw output, so the locale
    // of the machine running the test has no say.
    py.start(python, {"-c",
                      "import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "bad = z.testzip()\n"
                      "sys.stdout.buffer.write('\\n'.join(sorted(i.filename for i in z.infolist())).encode('utf-8'))\n"
                      "sys.exit(1 if bad else 0)\n",
                      path("o.zip")});
    QVERIFY(py.waitForFinished(30000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).split('\n'), expected);

    QProcess info;
    info.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With a locale that isn't UTF-8, zipinfo could print substitutes for the letters outside
        // ASCII, and the list would not match.
        env.insert("LC_ALL", "C.UTF-8");
        return env;
    }());
    info.start(zipinfo, {"-1", path("o.zip")});
    QVERIFY(info.waitForFinished(30000));
    QCOMPARE(info.exitCode(), 0);
    QCOMPARE(info.readAllStandardError(), QByteArray());
    QStringList listed = QString::fromUtf8(info.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    listed.sort();
    QCOMPARE(listed, expected);
    // The long listing reads every extra block without a complaint.
    info.start(zipinfo, {"-v", path("o.zip")});
    QVERIFY(info.waitForFinished(30000));
    QCOMPARE(info.exitCode(), 0);
    const QByteArray verbose = info.readAllStandardOutput() + info.readAllStandardError();
    // This searches the plain text of the listing, names included, so no file of the job may have
    // "error" or "warning" in its name.
    QVERIFY2(!verbose.contains("error") && !verbose.contains("warning"), verbose.constData());
}

// Items whose names the archive would store as one (NFD made NFC, a
// control character made "_") get entries of their own: Python's zipfile
// extracts every file with its bytes, and the report names both items.
void tst_ZipHelper::namesStoredAsOneAllExtract()
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const QString job = path("src/Z");
    // Three pairs that become equal once stored: composed and decomposed accents in a file name, a
    // control character and the underscore it turns into, and the same accents in a folder's name.
    // The source folder must be on a file system that keeps the two accent forms apart.
    const QStringList names{QString::fromUtf8("caf\xC3\xA9.pdf"), QString::fromUtf8("cafe\xCC\x81.pdf"),
                            QStringLiteral("v\x01t.pdf"), QStringLiteral("v_t.pdf"),
                            QString::fromUtf8("D\xC3\xA9j\xC3\xA0/x.pdf"),
                            QString::fromUtf8("De\xCC\x81ja\xCC\x80/x.pdf")};
    QList<QByteArray> expected;
    for (const QString &name : names) {
        // Each file's content is its own name on disk, so all six differ. If two entries had one
        // name, the second would overwrite the first on extraction and one content would be
        // missing from the sorted list.
        writeFileOrFail(job + QLatin1Char('/') + name, "%PDF " + name.toUtf8());
        expected.append("%PDF " + name.toUtf8());
    }
    std::sort(expected.begin(), expected.end());
    ZipHelper::Report report;
    QVERIFY(ZipHelper::compressItem(job, path("o.zip"), false, QString(), -1, QString(), &report));

    QProcess py;
    py.start(python, {"-c",
                      "import sys, zipfile\n"
                      "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
                      path("o.zip"), path("out")});
    QVERIFY(py.waitForFinished(30000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    QList<QByteArray> extracted;
    QDirIterator it(path("out"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        extracted.append(TestSupport::readFile(it.next()));
    std::sort(extracted.begin(), extracted.end());
    QCOMPARE(extracted, expected);
    // One clash for each pair. The folder pair counts once, although a file lies in each of the
    // two folders.
    QCOMPARE(report.clashes.size(), 3);
    for (const QString &clash : report.clashes)
        QVERIFY2(clash.contains("' and '") && clash.contains("stored as"), qPrintable(clash));
}

void tst_ZipHelper::archivesOfZipTool()
{
    const QString zip = QStandardPaths::findExecutable("zip");
    if (zip.isEmpty())
        QSKIP("Info-ZIP zip is not installed");
    // Names as a Mac wrote them long ago (Mac Roman bytes) and as UTF-8.
    const QByteArray folder = QFile::encodeName(path("src/Job"));
    QVERIFY(QDir().mkpath(path("src/Job/Sub")));
    for (const QByteArray &name : {QByteArray("/caf\x8E.txt"), QByteArray("/Sub/na\xC3\xAFve.txt")}) {
        // The system call takes the bytes as they are. QFile starts from a QString and encodes it,
        // and the byte 0x8E alone is not valid UTF-8.
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
        ::close(fd);
    }
    // The companion's name is UTF-8 while its file's is Mac Roman. They fit together only after
    // the extraction has turned the file's name into UTF-8, which the type lookup at the end
    // confirms.
    QVERIFY(writeFile(path("src/Job/._caf\xC3\xA9.txt"), companionBytes("TEXT", "ttxt")));
    QProcess p;
    p.setWorkingDirectory(path("src"));
    p.start(zip, {"-q", "-r", path("z.zip"), "Job"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    TestSupport::LogCapture capture;
    QVERIFY2(ZipHelper::extractFiles(path("z.zip"), path("dest"), false, QString(), false),
             qPrintable(capture.dump()));
    QCOMPARE(tree(path("dest")),
             QStringList({"Job", QString::fromUtf8("Job/._caf\xC3\xA9.txt"), "Job/Sub",
                          QString::fromUtf8("Job/Sub/na\xC3\xAFve.txt"),
                          QString::fromUtf8("Job/caf\xC3\xA9.txt")}));
    QCOMPARE(readOrMissing(path("dest/Job/caf\xC3\xA9.txt")), QByteArray("/caf\x8E.txt"));
    // Its type came along beside it.
    QString type, creator;
    QVERIFY(AppleFiles::getTypeAndCreator(path("dest/Job/caf\xC3\xA9.txt"), type, creator));
    QCOMPARE(type, QStringLiteral("TEXT"));
    // Qt can't name the Mac Roman file to remove it with the folder.
    ::unlink((folder + "/caf\x8E.txt").constData());
}

void tst_ZipHelper::failedEntryKeepsExistingFile_data()
{
    QTest::addColumn<RawEntry>("entry");
    QTest::addColumn<QString>("message");
    // The data is intact and only the checksum is wrong, so the fault shows when the entry is
    // closed, after everything has been written. This is the row that would lose the old file if
    // the target were written directly.
    QTest::newRow("crc mismatch") << RawEntry{"report.txt", "corrupted content", {}, 0x81A40000, 0, 0x12345678, -1}
                                  << "Error with zipfile in unzCloseCurrentFile";
    // Method 8 with a given CRC of 0 and an announced size of 5000. An empty message means that
    // just the failure is checked and not which step reports it.
    QTest::newRow("bad deflate data") << RawEntry{"report.txt", QByteArray(64, '\xFF'), {}, 0x81A40000, 8, 0, 5000}
                                      << QString();
    // Four bytes of data can't fill the 5000 announced, so the input runs out while the entry is
    // still being unpacked.
    QTest::newRow("cut deflate data") << RawEntry{"report.txt", QByteArray::fromHex("4b4c4a4e"), {}, 0x81A40000, 8, 0, 5000}
                                      << QString();
}

void tst_ZipHelper::failedEntryKeepsExistingFile()
{
    QFETCH(RawEntry, entry);
    QFETCH(QString, message);
    // A failed entry neither truncates nor removes the file of its name,
    // and leaves no half-written file behind.
    QVERIFY(writeFile(path("dest/report.txt"), "precious"));
    QVERIFY(writeFile(path("bad.zip"), buildZip({entry})));
    TestSupport::LogCapture capture;
    QVERIFY(!ZipHelper::extractFiles(path("bad.zip"), path("dest"), false, QString(), false));
    if (!message.isEmpty())
        QVERIFY2(capture.contains(SevAssert, message, kExtractContext), qPrintable(capture.dump()));
    QCOMPARE(readOrMissing(path("dest/report.txt")), QByteArray("precious"));
    // The tree also shows leftovers: any temporary file beside report.txt would be a second name
    // in the list.
    QCOMPARE(tree(path("dest")), QStringList({"report.txt"}));
    // A sound entry of the name replaces it.
    QVERIFY(writeFile(path("good.zip"), buildZip({{"report.txt", "new content", {}}})));
    QVERIFY(ZipHelper::extractFiles(path("good.zip"), path("dest"), false, QString(), false));
    QCOMPARE(readOrMissing(path("dest/report.txt")), QByteArray("new content"));
    QCOMPARE(tree(path("dest")), QStringList({"report.txt"}));
}

void tst_ZipHelper::missingInputs()
{
    TestSupport::LogCapture capture;
    QVERIFY(!ZipHelper::compressItem(path("nothing"), path("x.zip"), false, QString(), -1));
    // All four cases log into one capture. The path in each text keeps them apart, so a message of
    // an earlier case can't satisfy a later check.
    QVERIFY(capture.contains(SevAssert, "Item doesn't exist: " + path("nothing"),
                             "ZipHelper::compressItem"));
    QVERIFY(!ZipHelper::compressFolderContents(path("nofolder"), path("x.zip"), false, QString(), -1));
    QVERIFY(capture.contains(SevAssert, "Folder doesn't exist: " + path("nofolder"),
                             "ZipHelper::compressFolderContents"));
    QVERIFY(!ZipHelper::extractFiles(path("none.zip"), path("dest"), false, QString(), false));
    QVERIFY(capture.contains(SevAssert, "Can't open zip archive: " + path("none.zip"),
                             "ZipHelper::extractFiles"));
    // An archive path whose folder is a file can't be created.
    QVERIFY(writeFile(path("file"), "x"));
    QVERIFY(writeFile(path("item.txt"), "x"));
    QVERIFY(!ZipHelper::compressItem(path("item.txt"), path("file/a.zip"), false, QString(), -1));
    QVERIFY(capture.contains(SevAssert, "Error opening file: " + path("file/a.zip"),
                             "ZipHelper::addFilesToZip"));
}

void tst_ZipHelper::namesNotKeptAreReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");    // as the archive holds it; empty: as given
    QTest::addColumn<QString>("extracted"); // as it comes back; empty: as given
    QTest::newRow("plain") << "plain.txt" << "" << "";
    // The name changes while packing, so the report of compressItem holds it. Unpacking then finds
    // nothing more to change and must report nothing, which is the "extracted == stored" case
    // below.
    QTest::newRow("line break") << "line\nbreak.txt" << "line_break.txt" << "line_break.txt";
    // The archive keeps the backslash, so packing reports nothing. Extraction takes it as a
    // separator and writes s.txt into a folder b, and this time the second report holds the pair
    // "job/b\s.txt" and "job/b/s.txt".
    QTest::newRow("backslash") << "b\\s.txt" << "" << "b/s.txt";
    QTest::newRow("decomposed") << QString::fromUtf8("cafe\xCC\x81.txt") << QString::fromUtf8("caf\xC3\xA9.txt")
                                << QString::fromUtf8("caf\xC3\xA9.txt");
}

// A name the archive can't hold as it is, or that can't come back out as
// it went in, is reported with both forms: the caller warns about it.
void tst_ZipHelper::namesNotKeptAreReported()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(QString, extracted);
    QVERIFY(QDir().mkpath(path("job")));
    QVERIFY(writeFile(path("job/") + name, "bytes of the file"));
    ZipHelper::Report packed;
    QVERIFY(ZipHelper::compressItem(path("job"), path("job.zip"), false, QString(), -1, QString(), &packed));
    const QString inArchive = "job/" + (stored.isEmpty() ? name : stored);
    if (stored.isEmpty())
        QVERIFY2(packed.renamed.isEmpty(), qPrintable(packed.renamed.value(0).second));
    else
        QCOMPARE(packed.renamed, (QList<QPair<QString, QString>>{{"job/" + name, inArchive}}));

    ZipHelper::Report unpacked;
    QVERIFY(ZipHelper::extractFiles(path("job.zip"), path("out"), false, QString(), false, &unpacked));
    QVERIFY(unpacked.cause.isEmpty());
    const QString back = extracted.isEmpty() ? name : extracted;
    QCOMPARE(TestSupport::readFile(path("out/job/") + back), QByteArray("bytes of the file"));
    if (extracted.isEmpty() || extracted == stored)
        QVERIFY(unpacked.renamed.isEmpty());
    else
        QCOMPARE(unpacked.renamed, (QList<QPair<QString, QString>>{{inArchive, "job/" + back}}));
}

// A valid Zip64 entry of more than 2 GiB (zeros, deflated to a few MB, as
// Python's zipfile writes it) unpacks whole, where its disk has room.
void tst_ZipHelper::entryOfMoreThan2GiB()
{
    // 2 GiB and 100 MiB, which is 2148 blocks of 1 MiB for the script. That is above the largest
    // signed 32-bit number, so a byte count kept in an int would overflow on the way.
    const qint64 size = (qint64(2) << 30) + (qint64(100) << 20);
    // Asks for 1 GiB more than the unpacked size, to leave room for the archive and whatever else
    // uses the disk meanwhile.
    if (QStorageInfo(m_dir->path()).bytesAvailable() < size + (qint64(1) << 30))
        QSKIP("no room for the entry on the test folder's disk");
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                                 "  with z.open('big.bin','w',force_zip64=True) as f:\n"
                                 "    block=b'\\0'*(1<<20)\n"
                                 "    for i in range(int(sys.argv[2])): f.write(block)\n"),
                  path("big.zip"), QString::number(size >> 20)});
    QVERIFY(python.waitForFinished(300000));
    QCOMPARE(python.exitCode(), 0);
    ZipHelper::Report report;
    QVERIFY2(ZipHelper::extractFiles(path("big.zip"), path("big"), false, QString(), false, &report),
             qPrintable(report.cause));
    QCOMPARE(QFileInfo(path("big/big.bin")).size(), size);
    // Gives back the space at once instead of waiting for cleanup.
    QFile::remove(path("big/big.bin"));
}

void tst_ZipHelper::cutArchiveIsDamaged()
{
    // An archive holding a stored archive, cut right after the inner one's
    // end record: the zip library would take that record for the archive's.
    QVERIFY(writeFile(path("inner.txt"), "inner"));
    QVERIFY(ZipHelper::compressItem(path("inner.txt"), path("inner.zip"), false, QString(), 0));
    QVERIFY(writeFile(path("outer.txt"), "outer"));
    // Level 0 stores inner.zip byte for byte, so its own directory and end record appear unchanged
    // inside outer.zip. Compressed, they couldn't be found by indexOf, nor mistaken by a reader.
    // outer.txt is then added so that something follows the inner archive.
    QVERIFY(ZipHelper::compressItem(path("inner.zip"), path("outer.zip"), false, QString(), 0));
    QVERIFY(ZipHelper::compressItem(path("outer.txt"), path("outer.zip"), false, QString(), 0));
    const QByteArray inner = TestSupport::readFile(path("inner.zip"));
    const QByteArray outer = TestSupport::readFile(path("outer.zip"));
    const qsizetype innerAt = outer.indexOf(inner);
    QVERIFY(innerAt > 0);
    // Three cuts: exactly behind the inner end record, 7 bytes into the header that follows, and
    // one byte before the end, where the outer end record is there but incomplete.
    for (const qsizetype cut : {innerAt + inner.size(), innerAt + inner.size() + 7, outer.size() - 1}) {
        QVERIFY(writeFile(path("cut.zip"), outer.left(cut)));
        ZipHelper::Report report;
        TestSupport::LogCapture capture;
        QVERIFY(!ZipHelper::extractFiles(path("cut.zip"), path("cut"), false, QString(), false, &report));
        QVERIFY2(report.cause.startsWith("the zip archive is damaged"), qPrintable(report.cause));
        // If the inner end record were taken for the outer one, the reader would see the inner
        // archive's directory and unpack inner.txt.
        QVERIFY(!QFileInfo::exists(path("cut/inner.txt")));
    }
    ZipHelper::Report whole;
    QVERIFY(ZipHelper::extractFiles(path("outer.zip"), path("whole"), false, QString(), false, &whole));
    QCOMPARE(TestSupport::readFile(path("whole/outer.txt")), QByteArray("outer"));
}

void tst_ZipHelper::privateHelpers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QString>("relative");
    QTest::newRow("plain") << "a/b.txt" << true << "a/b.txt";
    // A "." part and empty parts between slashes are dropped, as is a slash at the end. ".." is
    // refused only as a whole part, so "..b" and "c..txt" pass, while "a/../b" is refused even
    // though it would stay inside.
    QTest::newRow("dots dropped") << "./a//./b.txt" << true << "a/b.txt";
    QTest::newRow("folder") << "a/b/" << true << "a/b";
    QTest::newRow("dots in a name") << "a/..b/c..txt" << true << "a/..b/c..txt";
    QTest::newRow("parent") << "a/../b" << false << "";
    QTest::newRow("absolute") << "/etc/passwd" << false << "";
    QTest::newRow("drive") << "c:/x" << false << "";
}

void tst_ZipHelper::privateHelpers()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QFETCH(QString, relative);
    QString result;
    QCOMPARE(ZipHelperPrivate::safeRelativePath(name, &result), safe);
    // The output is compared only for accepted names. For a refused one its content is left open,
    // and the empty text in the table is just a filler.
    if (safe)
        QCOMPARE(result, relative);
    // MS-DOS time: 2021-05-06 07:08:10.
    QCOMPARE(ZipHelperPrivate::dosDateTime(2021, 5, 6, 7, 8, 10),
             ((quint32(41) << 9 | 5u << 5 | 6u) << 16) | (7u << 11 | 8u << 5 | 5u));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because Q_OBJECT stands in this source file and not in a header, and it needs the full
// class above it.
QTEST_GUILESS_MAIN(tst_ZipHelper)
#include "tst_ziphelper.moc"
