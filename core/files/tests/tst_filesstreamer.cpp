/*
 * Builds small file trees in a temporary directory, turns them into an item stream with
 * FilesStreamer and writes streams back to disk with FilesStreamerW. Helpers also put records
 * together by hand from the byte layout, so the sender's output can be compared byte for byte and
 * the receiver can be fed broken streams. drain() pulls a whole stream in pieces of a chosen size;
 * receive() pushes one in and returns what the writer reported. Records follow each other without
 * a separator, so the lengths in one header alone tell where the next record starts.
 */
#include "core/files/filesstreamer.h"
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace DVCore;
using TestSupport::readOrMissing;
using TestSupport::tree;
using TestSupport::writeFile;

namespace {

// Big-endian bytes of a number, filled from the last byte backwards: be(82, 4) gives 00 00 00 52.
// Bytes that don't fit into the width are dropped from the high end, so the caller must choose a
// width that holds the value.
QByteArray be(quint64 value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = char(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

// One field of a header: its 8-byte length, then its bytes.
QByteArray field(const QByteArray &bytes)
{
    return be(quint64(bytes.size()), 8) + bytes;
}

// A file record as the format writes it, with `extra` fields after the
// known ones; count 4 leaves the permissions out.
QByteArray fileRecord(const QByteArray &name, const QByteArray &data, quint32 permissions,
                      const QByteArray &section = QByteArray(), int count = 5,
                      const QList<QByteArray> &extra = {})
{
    // The count is the number of fields after it: kind, data size, section size, name and
    // permissions make 5. The kind byte is 1 for a file. Kind and sizes have fixed widths and
    // carry no length of their own; from the name on, each field is preceded by its length. The
    // count is written as passed, so a caller that adds extra fields must raise it too.
    QByteArray header = be(quint64(count), 1) + be(1, 1) + be(quint64(data.size()), 8)
        + be(quint64(section.size()), 8) + field(name);
    if (count > 4)
        header += field(be(permissions, 4));
    for (const QByteArray &e : extra)
        header += field(e);
    // The leading size covers the header only, neither itself nor the data and section behind it.
    // Those two are found through the sizes inside the header.
    return be(quint64(header.size()), 8) + header + data + section;
}

QByteArray folderRecord(const QByteArray &name, const QByteArray &section = QByteArray(),
                        int count = 3, const QList<QByteArray> &extra = {})
{
    // The kind byte is 0 for a folder, and the name comes directly after it, as a folder has no
    // data size.
    QByteArray header = be(quint64(count), 1) + be(0, 1) + field(name);
    // Unlike in a file record, the section size here is a field with its own length: 8 bytes
    // saying 8, then the 8-byte size. A count of 2 covers just kind and name.
    if (count > 2)
        header += field(be(quint64(section.size()), 8));
    for (const QByteArray &e : extra)
        header += field(e);
    return be(quint64(header.size()), 8) + header + section;
}

// A fork section: always two entries, Finder information at 50.
QByteArray section(const QByteArray &info, const QByteArray &fork)
{
    return AppleDoubleTest::companion(info, fork, 0x00020000, 2);
}

// Reads until a call gives less than a full chunk. A stream whose length is a multiple of the
// chunk therefore needs one more call that gives 0. An error gives 0 as well and ends the loop in
// the same way, so a test that cares must ask isOk() afterwards.
QByteArray drain(FilesStreamer &streamer, int chunk)
{
    QByteArray all;
    QByteArray buffer(chunk, '\0');
    for (;;) {
        const int n = streamer.getData(buffer.data(), chunk);
        all += buffer.left(n);
        if (n < chunk)
            break;
    }
    streamer.endWork();
    return all;
}

// What a writer reports once its work has ended. receive() fills this by position, so the order of
// the fields must stay in step with its return statement.
struct Received
{
    bool ok = false;
    QString errorText;
    QStringList errors;
    QString mainFile;
    qint64 received = 0;
};

// Feeds the stream in pieces of `chunk` bytes, which must be above 0 or the loop would not
// advance. The last piece may be shorter, since mid() stops at the end. Limits are set before the
// first byte, and the results are read after endWork(), because the pointer form can hold data
// back until then.
Received receive(const QByteArray &stream, const QString &destination, qint64 chunk,
                 bool pointerForm = false, const FilesStreamerW::Limits &limits = {})
{
    FilesStreamerW writer(destination);
    writer.setLimits(limits);
    for (qint64 at = 0; at < stream.size(); at += chunk) {
        const QByteArray part = stream.mid(at, chunk);
        if (pointerForm)
            writer.addData(part.constData(), part.size());
        else
            writer.addData(part);
    }
    writer.endWork();
    return {writer.isOk(), writer.errorText(), writer.errorList(), writer.getMainFile(),
            writer.receivedBytes()};
}

// Each random number supplies four bytes, low byte first. The second condition of the inner loop
// cuts the last group short when the size is not a multiple of 4: a size of 4567 takes 3 bytes
// from the last number.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; i += 4) {
        const quint32 v = QRandomGenerator::global()->generate();
        for (int j = 0; j < 4 && i + j < size; ++j)
            bytes[i + j] = char((v >> (8 * j)) & 0xFF);
    }
    return bytes;
}

// Uses lstat, so a link gives its own mode and not that of its target. The mask 07777 keeps the
// set-id and sticky bits, so a test sees them if they were set by mistake. A missing path gives
// -1, which no mode equals.
int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every row
// starts with an empty directory and can use the names "src" and "dest" again.
class tst_FilesStreamer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void workedExample();
    void singleFile();
    void emptyFolderAndEmptyFile();
    void finderInfoWithoutFork();
    void folderFinderInfo();
    void fieldCounts();
    void largeTree();
    void chunkSizesAgree();
    void pointerFormBuffers();
    void macRoundTrip();
    void sourceErrors();
    void nameCleaning_data();
    void nameCleaning();
    void hostileStreams_data();
    void hostileStreams();
    void linkInDestination();
    void permissionsMasked_data();
    void permissionsMasked();
    void receiverErrors();

private:
    // Valid only between init() and cleanup(), as it goes through m_dir.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QTemporaryDir *m_dir = nullptr;
};

void tst_FilesStreamer::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void tst_FilesStreamer::cleanup()
{
    // Deleting the QTemporaryDir also removes the tree below it from disk.
    delete m_dir;
    m_dir = nullptr;
}

void tst_FilesStreamer::workedExample()
{
    QVERIFY(writeFile(path("src/Job/a.txt"), "hello"));
    // The mode is set explicitly, so the umask of the machine can't change the permission bytes in
    // the expected stream. Mode 0644 travels as 0x6644, Qt's permission flags: one hex digit each
    // for owner, user, group and other.
    QVERIFY(::chmod(QFile::encodeName(path("src/Job/a.txt")).constData(), 0644) == 0);
    FilesStreamer streamer(path("src/Job"));
    QVERIFY(streamer.isOk());
    // Folder header: 2 + (8 + 3) + (8 + 8) = 29 bytes, 0x1d. File header: 2 + 8 + 8 + (8 + 9) + (8
    // + 4) = 47 bytes, 0x2f. With two 8-byte header sizes and 5 bytes of data that makes 8 + 29 +
    // 8 + 47 + 5 = 97.
    const QByteArray expected = QByteArray::fromHex(
        "000000000000001d" "03" "00" "0000000000000003") + "Job"
        + QByteArray::fromHex("0000000000000008" "0000000000000000"
                              "000000000000002f" "05" "01" "0000000000000005" "0000000000000000"
                              "0000000000000009") + "Job/a.txt"
        + QByteArray::fromHex("0000000000000004" "00006644") + "hello";
    QCOMPARE(expected.size(), 97);
    QCOMPARE(streamer.getFullSize(), qint64(97));
    QCOMPARE(drain(streamer, 1000), expected);

    // Pieces of 7 bytes split even the first 8-byte header size, so the writer has to carry an
    // incomplete number over to the next call.
    const Received r = receive(expected, path("dest"), 7);
    QVERIFY(r.ok);
    QCOMPARE(r.errors, QStringList());
    QCOMPARE(r.mainFile, QStringLiteral("Job"));
    QCOMPARE(r.received, qint64(97));
    QCOMPARE(tree(path("dest")), QStringList({"Job", "Job/a.txt"}));
    QCOMPARE(readOrMissing(path("dest/Job/a.txt")), QByteArray("hello"));
    QCOMPARE(modeOf(path("dest/Job/a.txt")), 0644);
}

void tst_FilesStreamer::singleFile()
{
    QVERIFY(writeFile(path("src/report.pdf"), "%PDF-1.4"));
    FilesStreamer streamer(path("src/report.pdf"));
    const QByteArray stream = drain(streamer, 4096);
    // The name field starts after the header size (8), count (1), kind (1) and two sizes (16). It
    // must be the bare file name, without the folders that led to the source.
    QCOMPARE(stream.mid(8 + 1 + 1 + 16, 8 + 10), field("report.pdf"));
    const Received r = receive(stream, path("dest"), 4096);
    QCOMPARE(r.mainFile, QStringLiteral("report.pdf"));
    QCOMPARE(readOrMissing(path("dest/report.pdf")), QByteArray("%PDF-1.4"));
}

void tst_FilesStreamer::emptyFolderAndEmptyFile()
{
    QVERIFY(QDir().mkpath(path("src/Empty")));
    FilesStreamer folder(path("src/Empty"));
    // Without its name a folder header has 26 bytes: count, kind, 8 for the name's length and 16
    // for the section size field. "Empty" adds 5, and the header size before it 8.
    QCOMPARE(folder.getFullSize(), qint64(8 + 26 + 5));
    const QByteArray folderStream = drain(folder, 100);
    QCOMPARE(folderStream, folderRecord("Empty"));
    QVERIFY(receive(folderStream, path("dest"), 100).errors.isEmpty());
    QVERIFY(QFileInfo(path("dest/Empty")).isDir());

    QVERIFY(writeFile(path("src/zero"), QByteArray()));
    FilesStreamer file(path("src/zero"));
    const QByteArray fileStream = drain(file, 100);
    // A file header has 38 bytes plus the name, here 4. Nothing follows it, so the receiver must
    // finish the file without getting any data for it.
    QCOMPARE(fileStream.size(), 8 + 38 + 4);
    QVERIFY(receive(fileStream, path("dest"), 3).errors.isEmpty());
    QCOMPARE(readOrMissing(path("dest/zero")), QByteArray());
}

void tst_FilesStreamer::finderInfoWithoutFork()
{
    QVERIFY(writeFile(path("src/logo.eps"), "eps"));
    QVERIFY(::chmod(QFile::encodeName(path("src/logo.eps")).constData(), 0644) == 0);
    QVERIFY(AppleFiles::setTypeAndCreator(path("src/logo.eps"), "EPSF", "ART5"));
    FilesStreamer streamer(path("src/logo.eps"));
    const QByteArray stream = drain(streamer, 100);
    // Finder information is 32 bytes with type and creator in the first eight; the rest stays zero
    // here.
    const QByteArray info = QByteArray("EPSFART5").leftJustified(32, '\0');
    // The companion is not an item of its own: it is the fork section.
    QCOMPARE(stream, fileRecord("logo.eps", "eps", 0x6644, section(info, QByteArray())));
    // In the 82-byte section the AppleDouble header takes 26 bytes and the first entry 12, so the
    // second entry starts at 38. It describes the resource fork (id 2), at offset 82 = 50 + 32,
    // with length 0. The entry is present even though there is no fork.
    QCOMPARE(stream.right(82).mid(38, 12), be(2, 4) + be(82, 4) + be(0, 4));
    const Received r = receive(stream, path("dest"), 5);
    QCOMPARE(r.errors, QStringList());
    QCOMPARE(tree(path("dest")), QStringList({"._logo.eps", "logo.eps"}));
    QString type, creator;
    QVERIFY(AppleFiles::getTypeAndCreator(path("dest/logo.eps"), type, creator));
    QCOMPARE(type + creator, QStringLiteral("EPSFART5"));
}

void tst_FilesStreamer::folderFinderInfo()
{
    // A folder with a label: an 82-byte section; a fork entry that its
    // companion might hold is not sent for a folder.
    QVERIFY(writeFile(path("src/Job/a"), "a"));
    QByteArray info(32, '\0');
    info[9] = char(0x0C); // label
    QVERIFY(writeFile(path("src/._Job"), section(info, "ignored")));
    FilesStreamer streamer(path("src/Job"));
    const QByteArray stream = drain(streamer, 64);
    QVERIFY(streamer.isOk());
    // The folder's record is 8 + 29 + 82 = 119 bytes long. Only this part is compared, because the
    // record of the file "a" comes after it.
    QCOMPARE(stream.left(8 + 29 + 82), folderRecord("Job", section(info, QByteArray())));
    const Received r = receive(stream, path("dest"), 64);
    QCOMPARE(r.errors, QStringList());
    QByteArray back;
    QVERIFY(AppleDouble::readFinderInfo(path("dest/Job"), &back, nullptr));
    QCOMPARE(back, info);
}

void tst_FilesStreamer::fieldCounts()
{
    // Fields a reader does not know are skipped; a file of count 4 has no
    // permissions, a folder of count 2 no fork section.
    const QByteArray info = QByteArray("TEXTttxt").leftJustified(32, '\0');
    // The counts include the extra fields: 3 known + 2 = 5 for "Job/Sub" and 5 + 2 = 7 for
    // "Job/a.txt". The empty extra field is just a length of 0, which must be stepped over too.
    // Pieces of 3 bytes let the skipped fields arrive in parts.
    const QByteArray stream = folderRecord("Job", QByteArray(), 2)
        + folderRecord("Job/Sub", section(info, QByteArray()), 5, {"x", "yz"})
        + fileRecord("Job/a.txt", "alpha", 0x6600, section(info, "fork"), 7, {"future", ""})
        + fileRecord("Job/Sub/b.txt", "beta", 0, QByteArray(), 4);
    const Received r = receive(stream, path("dest"), 3);
    QVERIFY(r.ok);
    QCOMPARE(r.errors, QStringList());
    QCOMPARE(tree(path("dest")), QStringList({"Job", "Job/._Sub", "Job/._a.txt", "Job/Sub",
                                              "Job/Sub/b.txt", "Job/a.txt"}));
    QCOMPARE(readOrMissing(path("dest/Job/a.txt")), QByteArray("alpha"));
    QCOMPARE(readOrMissing(path("dest/Job/Sub/b.txt")), QByteArray("beta"));
    QCOMPARE(modeOf(path("dest/Job/a.txt")), 0600);
    // The section is written as it came, so the companion file equals it byte for byte.
    QCOMPARE(readOrMissing(path("dest/Job/._a.txt")), section(info, "fork"));
}

void tst_FilesStreamer::largeTree()
{
    // Files and a resource fork larger than the 5 MB batches.
    const QByteArray big = randomBytes(6 * 1024 * 1024 + 123);
    const QByteArray fork = randomBytes(5 * 1024 * 1024 + 4567);
    const QByteArray info = QByteArray("8BPS8BIM").leftJustified(32, '\0');
    QVERIFY(writeFile(path("src/Job/big.psd"), big));
    QVERIFY(AppleDouble::writeMacInfo(path("src/Job/big.psd"), &info, &fork));
    QVERIFY(writeFile(path("src/Job/Sub/small.txt"), "small"));
    QVERIFY(writeFile(path("src/Job/after.bin"), randomBytes(300000)));
    FilesStreamer streamer(path("src/Job"));
    const qint64 full = streamer.getFullSize();
    // A chunk of 3 MB + 1 byte does not line up with the 5 MB batches, so calls have to join the
    // end of one batch to the start of the next.
    const QByteArray stream = drain(streamer, 3 * 1024 * 1024 + 1);
    QVERIFY(streamer.isOk());
    QCOMPARE(qint64(stream.size()), full);
    for (const bool pointerForm : {false, true}) {
        const QString dest = path(pointerForm ? "dest1" : "dest2");
        // Both forms of addData() get the same pieces, each into a destination of its own. The odd
        // piece size makes the cuts fall inside headers, data and forks.
        const Received r = receive(stream, dest, 1000003, pointerForm);
        QCOMPARE(r.errors, QStringList());
        QCOMPARE(r.received, full);
        QCOMPARE(tree(dest), tree(path("src")));
        QCOMPARE(readOrMissing(dest + "/Job/big.psd"), big);
        QCOMPARE(readOrMissing(dest + "/Job/._big.psd"), section(info, fork));
        QCOMPARE(readOrMissing(dest + "/Job/after.bin"), readOrMissing(path("src/Job/after.bin")));
    }
    // A chunk larger than the whole stream gives the same bytes.
    FilesStreamer again(path("src/Job"));
    QCOMPARE(drain(again, int(full) + 1000), stream);
}

void tst_FilesStreamer::chunkSizesAgree()
{
    QVERIFY(writeFile(path("src/Job/a.txt"), "alpha"));
    QVERIFY(writeFile(path("src/Job/Deep/b.bin"), randomBytes(3000)));
    const QByteArray info = QByteArray("TEXTttxt").leftJustified(32, '\0');
    const QByteArray fork("the fork");
    QVERIFY(AppleDouble::writeMacInfo(path("src/Job/a.txt"), &info, &fork));
    FilesStreamer whole(path("src/Job"));
    const QByteArray stream = drain(whole, 1 << 20);
    FilesStreamer single(path("src/Job"));
    // With a chunk of 1 each call is a full one until the stream ends, so this also checks that
    // the end is reported by a call that gives 0.
    QCOMPARE(drain(single, 1), stream);
    QVERIFY(receive(stream, path("one"), 1).errors.isEmpty());
    QVERIFY(receive(stream, path("all"), stream.size() * 2).errors.isEmpty());
    QCOMPARE(tree(path("one")), tree(path("all")));
    for (const QString &f : tree(path("all")))
        QCOMPARE(readOrMissing(path("one/") + f), readOrMissing(path("all/") + f));
}

void tst_FilesStreamer::pointerFormBuffers()
{
    const QByteArray stream = fileRecord("a.txt", "alpha", 0x6644);
    {
        // The pointer form collects data, so the file appears only with endWork(). The other
        // writer below is checked without endWork(), as the QByteArray form leaves nothing waiting
        // after a complete record.
        FilesStreamerW writer(path("p"));
        writer.addData(stream.constData(), stream.size());
        QVERIFY(!QFileInfo::exists(path("p/a.txt"))); // buffered until more than 5 MB wait
        QCOMPARE(writer.bytesAvailable(), qint64(stream.size()));
        writer.endWork();
        QCOMPARE(readOrMissing(path("p/a.txt")), QByteArray("alpha"));
    }
    FilesStreamerW writer(path("b"));
    writer.addData(stream);
    QCOMPARE(readOrMissing(path("b/a.txt")), QByteArray("alpha")); // written at once
    QCOMPARE(writer.bytesAvailable(), qint64(0));
}

void tst_FilesStreamer::macRoundTrip()
{
    const QString job = path("src/") + QString::fromUtf8("Auftr\xC3\xA4" "ge");
    const QString image = job + QString::fromUtf8("/\xE6\x97\xA5\xE6\x9C\xAC/Bild \xC3\xBC.tif");
    QVERIFY(writeFile(image, "II*\0 image"));
    QVERIFY(writeFile(job + "/plain.txt", "plain"));
    // The length 10 is given because the text ends with a zero byte, at which a QByteArray made
    // from a plain C string would stop.
    const QByteArray info = QByteArray("TIFF8BIM\x01\x00", 10).leftJustified(32, '\0');
    const QByteArray fork = randomBytes(70000);
    QVERIFY(AppleDouble::writeMacInfo(image, &info, &fork));
    QByteArray folderInfo(32, '\0');
    folderInfo[8] = char(0x40);
    QVERIFY(AppleDouble::writeMacInfo(job, &folderInfo, nullptr));
    FilesStreamer streamer(job);
    const QByteArray stream = drain(streamer, 10000);
    // Read in pieces of 10000 but written in pieces of 4099, so the writer can't depend on the
    // cuts the sender made.
    const Received r = receive(stream, path("dest"), 4099);
    QCOMPARE(r.errors, QStringList());
    QCOMPARE(r.mainFile, QString::fromUtf8("Auftr\xC3\xA4" "ge"));
    QCOMPARE(tree(path("dest")), tree(path("src")));
    // Cuts the source root off and keeps the rest with its leading slash, which gives the same
    // item below "dest".
    const QString back = path("dest") + image.mid(path("src").size());
    QCOMPARE(readOrMissing(back), readOrMissing(image));
    QByteArray backInfo;
    QVERIFY(AppleDouble::readFinderInfo(back, &backInfo, nullptr));
    QCOMPARE(backInfo, info);
    // The fork starts behind 50 bytes of header and entries and 32 bytes of Finder information, at
    // 82.
    QCOMPARE(readOrMissing(AppleDouble::getDotUnderScore(back)).mid(82), fork);
    QVERIFY(AppleDouble::readFinderInfo(path("dest/") + r.mainFile, &backInfo, nullptr));
    QCOMPARE(backInfo, folderInfo);
}

void tst_FilesStreamer::sourceErrors()
{
    FilesStreamer missing(path("none"));
    QVERIFY(!missing.isOk());
    QCOMPARE(missing.errorText(), QStringLiteral("Source path is invalid"));
    char buffer[16];
    QCOMPARE(missing.getData(buffer, 16), 0);
    QCOMPARE(missing.getFullSize(), qint64(0));

    // A file gone after the listing.
    QVERIFY(writeFile(path("src/Job/a.txt"), "a"));
    FilesStreamer gone(path("src/Job"));
    QVERIFY(QFile::remove(path("src/Job/a.txt")));
    QByteArray all(1000, '\0');
    // The folder's record of 8 + 29 = 37 bytes comes before the file's, yet the call gives 0 and
    // not 37: a failure during a call voids what it had gathered. A caller must look at
    // errorText() to tell this from the end of the stream.
    QCOMPARE(gone.getData(all.data(), 1000), 0);
    QCOMPARE(gone.errorText(), "Can't open " + path("src/Job/a.txt") + " for reading");

    // A file cut short while it is read: its header announced more.
    QVERIFY(writeFile(path("src/big"), randomBytes(6 * 1024 * 1024)));
    // At 6 MB the file does not fit into one 5 MB batch, so after the first call part of it is
    // still unread when it is cut to 1024 bytes. A smaller file could already have been read
    // whole, and no error would come.
    FilesStreamer cut(path("src/big"));
    QCOMPARE(cut.getData(all.data(), 10), 10);
    QVERIFY(QFile::resize(path("src/big"), 1024));
    QByteArray rest(7 * 1024 * 1024, '\0');
    QCOMPARE(cut.getData(rest.data(), rest.size()), 0);
    QCOMPARE(cut.errorText(), "Can't read data from " + path("src/big"));
}

void tst_FilesStreamer::nameCleaning_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("written");
    QTest::newRow("colon") << QByteArray("a:b.txt") << "a_b.txt";
    // The literal is split because "d" is a hex digit: in one piece, \x01d would be read as a
    // single character.
    QTest::newRow("control") << QByteArray("c\x01" "d.txt") << "c_d.txt";
    // An "e" followed by the combining accent U+0301 is stored as the single character U+00E9.
    QTest::newRow("decomposed") << QByteArray("cafe\xCC\x81.txt") << QString::fromUtf8("caf\xC3\xA9.txt");
    QTest::newRow("dots and doubled slashes") << QByteArray("./x//y.txt") << "x/y.txt";
}

void tst_FilesStreamer::nameCleaning()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, written);
    // The last row writes into "x", and no folder record is sent for it, so it has to exist
    // beforehand.
    QVERIFY(QDir().mkpath(path("dest/x")));
    const Received r = receive(fileRecord(name, "data", 0x6644), path("dest"), 10);
    QCOMPARE(r.errors, QStringList());
    QCOMPARE(r.mainFile, written);
    QCOMPARE(readOrMissing(path("dest/") + written), QByteArray("data"));
}

void tst_FilesStreamer::hostileStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message"); // error text, else the first error listed
    QTest::addColumn<QStringList>("written");
    // Put behind refused items. It arrives intact only if the reader consumed exactly the refused
    // item's data and section. Such rows keep ok true; where the header itself can't be read, the
    // start of the next record is unknown and ok is false.
    const QByteArray after = fileRecord("after.txt", "after", 0x6644);
    QTest::newRow("parent file") << fileRecord("../evil.txt", "evil", 0x6644) + after << true
                                 << "Unsafe item name refused: ../evil.txt" << QStringList{"after.txt"};
    QTest::newRow("absolute file") << fileRecord("/tmp/evil-stream.txt", "evil", 0x6644) + after
                                   << true << "Unsafe item name refused: /tmp/evil-stream.txt"
                                   << QStringList{"after.txt"};
    // Starts with a folder inside the destination and climbs out later, so looking at the
    // beginning of the name is not enough. The section must be dropped with the item, or a
    // companion would land outside.
    QTest::newRow("parent folder with section")
        << folderRecord("a/../../evil", section(QByteArray(32, 'x'), "f")) + after << true
        << "Unsafe item name refused: a/../../evil" << QStringList{"after.txt"};
    QTest::newRow("parent file with section")
        << fileRecord("..", "evil", 0x6644, section(QByteArray(32, 'x'), "fork")) + after << true
        << "Unsafe item name refused: .." << QStringList{"after.txt"};
    QTest::newRow("empty name") << fileRecord("", "x", 0x6644) + after << true
                                << "Unsafe item name refused: " << QStringList{"after.txt"};
    // 2 to the power of 40 is 1099511627776. The size has to be refused when it is read, not after
    // waiting for that many bytes.
    QTest::newRow("huge header") << be(quint64(1) << 40, 8) + QByteArray(100, 'x') << false
                                 << "Invalid item header size 1099511627776 in the stream"
                                 << QStringList();
    // One byte can't even hold the count and the kind.
    QTest::newRow("header too small") << be(1, 8) + QByteArray(100, 'x') << false
                                      << "Invalid item header size 1 in the stream" << QStringList();
    // Count, kind and data size use 10 of the 12 header bytes, which leaves 2 for a section size
    // that needs 8.
    QTest::newRow("fields beyond the header")
        << be(12, 8) + be(5, 1) + be(1, 1) + be(5, 8) + be(0, 2) << false
        << "Malformed item header in the stream" << QStringList();
    // The header has room for 8 bytes of name, but the name's length says 2 to the power of 62.
    QTest::newRow("name longer than the header")
        << be(2 + 8 + 8 + 8 + 8, 8) + be(4, 1) + be(1, 1) + be(0, 8) + be(0, 8)
            + be(quint64(1) << 62, 8) + QByteArray(8, 'n')
        << false << "Malformed item header in the stream" << QStringList();
    // All 64 bits of the data size are set, which would be -1 as a signed number. The header is
    // otherwise well formed: 38 bytes and a name of 1.
    QByteArray hugeData = be(38 + 1, 8) + be(5, 1) + be(1, 1) + be(~quint64(0), 8) + be(0, 8)
        + field("h") + field(be(0x6644, 4));
    QTest::newRow("huge data size") << hugeData << false << "Malformed item header in the stream"
                                    << QStringList();
    QTest::newRow("unknown kind") << be(2, 8) + be(2, 1) + be(7, 1) << false
                                  << "Malformed item header in the stream" << QStringList();
    // A fork section beyond the limit (1,000 bytes here) is consumed unwritten.
    QTest::newRow("fork section too large")
        << fileRecord("big.txt", "big", 0x6644, section(QByteArray(32, 'x'), QByteArray(2000, 'f')))
            + after
        << true
        << "Resource fork section of 2082 bytes exceeds the limit of 1000 bytes: " // + path
        << QStringList{"after.txt", "big.txt"};
}

void tst_FilesStreamer::hostileStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QStringList, written);
    const QString sandbox = path("sandbox");
    // The destination lies two levels down, so an item written through ".." would land in
    // "sandbox/in" and show up in the tree compared below.
    const QString dest = sandbox + "/in/dest";
    FilesStreamerW::Limits limits;
    limits.maxForkSectionSize = 1000;
    // Each stream comes byte by byte and then in one piece; the outcome must not depend on it. The
    // sandbox is emptied before each round.
    for (const qint64 chunk : {qint64(1), qint64(stream.size())}) {
        QDir(sandbox).removeRecursively();
        const Received r = receive(stream, dest, chunk, false, limits);
        QCOMPARE(r.ok, ok);
        if (ok) {
            QVERIFY2(!r.errors.isEmpty() && r.errors.first().startsWith(message),
                     qPrintable(r.errors.join('\n')));
            QCOMPARE(r.errorText, QString());
        } else {
            QCOMPARE(r.errorText, message);
        }
        // Nothing outside the destination; what came after still came.
        QStringList expected{"in", "in/dest"};
        for (const QString &w : written)
            expected.append("in/dest/" + w);
        QCOMPARE(tree(sandbox), expected);
        // An absolute name would not show up in the sandbox's tree, so it is looked for directly.
        QVERIFY(!QFileInfo::exists("/tmp/evil-stream.txt"));
        QVERIFY(!QFileInfo::exists(path("evil.txt")));
        // A refused first item leaves no main file.
        QCOMPARE(r.mainFile, written.contains("big.txt") ? QStringLiteral("big.txt") : QString());
    }
}

void tst_FilesStreamer::linkInDestination()
{
    QVERIFY(QDir().mkpath(path("outside")));
    QVERIFY(QDir().mkpath(path("dest")));
    QVERIFY(QFile::link(path("outside"), path("dest/link")));
    QVERIFY(writeFile(path("outside/existing"), "keep"));
    QVERIFY(QFile::link(path("outside/existing"), path("dest/file-link")));
    // Three ways through a link: a folder below a linked folder, a file below it, and a file with
    // the name of a link itself. Opening the last for writing would follow the link and overwrite
    // the file outside.
    const Received r = receive(folderRecord("link/sub") + fileRecord("link/pwned.txt", "x", 0x6644)
                                   + fileRecord("file-link", "overwritten", 0x6644),
                               path("dest"), 5);
    QCOMPARE(r.errors, QStringList({"Unsafe item name refused: link/sub",
                                    "Unsafe item name refused: link/pwned.txt",
                                    "Unsafe item name refused: file-link"}));
    QCOMPARE(tree(path("outside")), QStringList({"existing"}));
    QCOMPARE(readOrMissing(path("outside/existing")), QByteArray("keep"));
}

void tst_FilesStreamer::permissionsMasked_data()
{
    // The rows agree with one rule: take read, write and execute from the flags, mask them with
    // 0775 and add 0600. So 0x6666 gives 0666 & 0775 = 0664, and 0x4444 gives 0444 | 0600 = 0644.
    // A umask of 022 would take the group's write bit from a new file, so the mode can't be left
    // to its creation.
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<int>("mode");
    QTest::newRow("rw-r--r--") << quint32(0x6644) << 0644;
    QTest::newRow("world-writable") << quint32(0x6666) << 0664;
    QTest::newRow("all") << quint32(0x7777) << 0775;
    QTest::newRow("none") << quint32(0) << 0600;
    QTest::newRow("read-only") << quint32(0x4444) << 0644;
    QTest::newRow("set-id bits") << quint32(0xFFFFFFFF) << 0775;
}

void tst_FilesStreamer::permissionsMasked()
{
    QFETCH(quint32, flags);
    QFETCH(int, mode);
    QVERIFY(receive(fileRecord("f", "x", flags), path("dest"), 100).errors.isEmpty());
    QCOMPARE(modeOf(path("dest/f")), mode);
}

void tst_FilesStreamer::receiverErrors()
{
    // The destination can't be made: nothing is written.
    QVERIFY(writeFile(path("file"), "x"));
    // "file" is a plain file, so no directory can be made below it. The constructor already
    // reports this, and data added later has no effect.
    FilesStreamerW blocked(path("file/dest"));
    QVERIFY(!blocked.isOk());
    QCOMPARE(blocked.errorText(), QStringLiteral("Can't create destination directory dest"));
    blocked.addData(fileRecord("a", "a", 0x6644));
    blocked.endWork();
    QVERIFY(!QFileInfo::exists(path("file/dest/a")));

    // A file whose name is a folder there, a folder that can't be made, a
    // file whose folder was not sent: each is listed, the rest comes.
    QVERIFY(QDir().mkpath(path("dest/Taken")));
    QVERIFY(writeFile(path("dest/plain"), "p"));
    // The first item can't be opened, but its 4 data bytes and its section must still be consumed
    // for the next record to be found. No "._Taken" may be left either, as the tree below shows.
    const Received r = receive(fileRecord("Taken", "data", 0x6644, section(QByteArray(32, 'x'), "k"))
                                   + folderRecord("plain/sub") + fileRecord("No/x.txt", "x", 0x6644)
                                   + fileRecord("ok.txt", "ok", 0x6644),
                               path("dest"), 6);
    QVERIFY(r.ok);
    QCOMPARE(r.errors,
             QStringList({"Can't open " + path("dest/Taken") + " for writing",
                          "Can't create directory plain/sub in " + path("dest") + " ",
                          "Can't open " + path("dest/No/x.txt") + " for writing"}));
    QCOMPARE(tree(path("dest")), QStringList({"Taken", "ok.txt", "plain"}));
    // An item that failed to open still counts as the main file, unlike one whose name was
    // refused.
    QCOMPARE(r.mainFile, QStringLiteral("Taken"));
}

QTEST_GUILESS_MAIN(tst_FilesStreamer)
#include "tst_filesstreamer.moc"
