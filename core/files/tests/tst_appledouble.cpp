/*
 * Checks the AppleDouble functions on real files in a temporary folder: finding, creating,
 * reading, joining and rewriting the "._" companions that hold a file's Finder information and
 * resource fork, and taking apart or building __MACOSX folders. A test lays out a few small files,
 * calls the function and compares the resulting files byte for byte with companions put together
 * by a shared builder. The number 82 runs through the expected values: the fork starts there,
 * behind a 50-byte header and 32 bytes of Finder information. init() and cleanup() give each test
 * function and each data row a folder of its own, so no test may count on files from another.
 */
#include "core/files/appledouble.h"
#include "core/files/finderinfo.h"
#include "core/files/tests/appledoubledata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;
using TestSupport::readFile;
using TestSupport::writeFile;
using TestSupport::tree;

namespace {

// The library's companions declare one entry when there is no fork.
QByteArray companion(const QByteArray &typeCreator, const QByteArray &fork, quint32 version = 0x00020000)
{
    // The count goes into the header and does not shorten the companion: with one entry declared
    // and no fork it still has 82 bytes, as createDotUnderScore() checks. Tests that expect two
    // entries beside an empty fork call the shared builder directly.
    return AppleDoubleTest::companion(typeCreator, fork, version, fork.isEmpty() ? 1 : 2);
}

// Records the size of every write, to see how a fork is copied.
class WriteRecorder : public QBuffer
{
public:
    // One element for each write, in order; the sum is the length of the copied fork.
    QList<qint64> writes;

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        // On a device opened without text mode, each write() arrives here as one call, so the list
        // shows the chunk sizes the copying code chose. The base class still stores the bytes,
        // which lets a test compare the content too.
        writes.append(length);
        return QBuffer::writeData(data, length);
    }
};

QByteArray forkBytes(int size)
{
    QByteArray fork(size, '\0');
    // The values run from 0 to 252 and start again: byte 252 is 252, byte 253 is 0. Neighbouring
    // bytes always differ, so data shifted by one byte does not compare equal.
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i % 253);
    return fork;
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs a function with the one of the
// same name ending in _data, which supplies its rows. For each row it calls init(), the test
// function and cleanup().
class tst_AppleDouble : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void isDotUnderScore_data();
    void isDotUnderScore();
    void finding();
    void createDotUnderScore();
    void readCompanion_data();
    void readCompanion();
    void hasMacInfo();
    void join();
    void finderInfoHolder_data();
    void finderInfoHolder();
    void companionCopiedElsewhere();
    void writeMacInfo();
    void byteOrder_data();
    void byteOrder();
    void integersAndTexts();
    void dismantleMacosx();
    void assembleMacosx();

private:
    // Valid only between init() and cleanup(), since it reads the folder of the running test.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QTemporaryDir *m_dir = nullptr;
};

void tst_AppleDouble::init()
{
    // A new folder for every row as well, so rows can write the same name, such as "._f" in
    // readCompanion(), without meeting each other's files.
    m_dir = new QTemporaryDir;
}

void tst_AppleDouble::cleanup()
{
    // Deleting the object also removes the folder with all its content. The pointer dangles until
    // the next init() sets it again, so nothing may call path() in between.
    delete m_dir;
}

void tst_AppleDouble::isDotUnderScore_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("result");
    // Only the last part of the path counts, and it has to begin with a dot followed by an
    // underscore. "b._c" holds the two characters in the middle and "_.x" has them reversed, so
    // neither qualifies.
    QTest::newRow("companion") << "/a/._b.pdf" << true;
    QTest::newRow("middle") << "/a/b._c" << false;
    QTest::newRow("underscore dot") << "/a/_.x" << false;
    QTest::newRow("folder companion") << "._Job" << true;
}

void tst_AppleDouble::isDotUnderScore()
{
    QFETCH(QString, path);
    QFETCH(bool, result);
    QCOMPARE(AppleDouble::isDotUnderScore(path), result);
}

void tst_AppleDouble::finding()
{
    // Report.pdf has two companions here, one beside it and one in the __MACOSX folder of "r".
    // getDotUnderScore() has to return the one beside it, getDotUnderScoreMACOSX() the other.
    QVERIFY(writeFile(path("r/x/y/Report.pdf"), "pdf"));
    QVERIFY(writeFile(path("r/x/y/._Report.pdf"), "c"));
    QVERIFY(writeFile(path("r/__MACOSX/x/y/._Report.pdf"), "m"));
    QVERIFY(writeFile(path("other/Report.pdf"), "pdf"));
    QCOMPARE(AppleDouble::getDotUnderScore(path("r/x/y/Report.pdf")), path("r/x/y/._Report.pdf"));
    QCOMPARE(AppleDouble::getDotUnderScore(path("other/Report.pdf")), QString());
    QCOMPARE(AppleDouble::getDotUnderScore(path("none.pdf")), QString());
    // The counterpart works in both directions: from companion to file and from file to companion.
    QCOMPARE(AppleDouble::getCounterpartFile(path("r/x/y/._Report.pdf")), path("r/x/y/Report.pdf"));
    QCOMPARE(AppleDouble::getCounterpartFile(path("r/x/y/Report.pdf")), path("r/x/y/._Report.pdf"));
    // The path of the file relative to the given root is repeated below __MACOSX: "x/y/Report.pdf"
    // under "r" leads to "r/__MACOSX/x/y/._Report.pdf". A file outside that root gives an empty
    // path.
    QCOMPARE(AppleDouble::getDotUnderScoreMACOSX(path("r/x/y/Report.pdf"), path("r")),
             path("r/__MACOSX/x/y/._Report.pdf"));
    QCOMPARE(AppleDouble::getDotUnderScoreMACOSX(path("other/Report.pdf"), path("r")), QString());
}

void tst_AppleDouble::createDotUnderScore()
{
    QVERIFY(writeFile(path("logo.eps"), "eps"));
    QDir().mkpath(path("tmp"));
    const QString written = AppleDouble::createDotUnderScore(path("logo.eps"), path("tmp"));
    QCOMPARE(written, path("tmp/._logo.eps"));
    const QByteArray bytes = readFile(written);
    // 26 bytes of fixed header, room for two entry descriptions of 12 bytes each and 32 bytes of
    // Finder information: 26 + 24 + 32 = 82.
    QCOMPARE(bytes.size(), 82);
    QCOMPARE(bytes, companion(QByteArray(), QByteArray()));
    // Not when a companion lies beside the file.
    QVERIFY(writeFile(path("._logo.eps"), "existing"));
    // Without a target folder the companion would go beside the file. An empty result reports that
    // nothing was written, and the next check makes sure the existing bytes were left alone.
    QCOMPARE(AppleDouble::createDotUnderScore(path("logo.eps")), QString());
    QCOMPARE(readFile(path("._logo.eps")), QByteArray("existing"));
    QCOMPARE(AppleDouble::createDotUnderScore(path("none.eps")), QString());
}

void tst_AppleDouble::readCompanion_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("forkSize");
    QByteArray fork(20000, '\0');
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i % 253);
    QTest::newRow("type and creator") << companion("EPSFART5", {}) << true << QString() << 0;
    QTest::newRow("fork") << companion("EPSFART5", fork) << true << QString() << 20000;
    // The fork's length comes from its entry in the header, not from the end of the file, so the
    // eight bytes behind it must not be copied.
    QTest::newRow("fork followed by more") << companion("EPSFART5", fork) + "trailing" << true
                                          << QString() << 20000;
    // The header still announces 20,000 bytes, but only 5,000 - 82 = 4,918 of them are in the
    // file. Reading succeeds with what is there.
    QTest::newRow("cut fork") << companion("EPSFART5", fork).left(5000) << true << QString()
                              << 5000 - 82;
    QTest::newRow("old version") << companion("EPSFART5", {}, 0x00010000) << false
                                 << "Invalid version of appledouble file" << 0;
    // Magic number, version and filler take 4 + 4 + 16 = 24 bytes, so the file stops exactly where
    // the number of entries should start.
    QTest::newRow("ends after filler") << companion("EPSFART5", {}).left(24) << false
                                       << "Can't read entries number in the appledouble file" << 0;
    QTest::newRow("not a companion") << QByteArray("plain text") << false
                                     << "Can't read magic number from appledouble file" << 0;
}

void tst_AppleDouble::readCompanion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(int, forkSize);
    QVERIFY(writeFile(path("._f"), bytes));
    QByteArray finderInfo;
    QBuffer fork;
    fork.open(QIODevice::WriteOnly);
    TestSupport::LogCapture capture;
    // One call fills both outputs. They are examined only after success; after a failure the test
    // looks at the logged message instead.
    QCOMPARE(AppleDouble::getMacFileType(path("._f"), &finderInfo, &fork), ok);
    if (ok) {
        QCOMPARE(finderInfo.left(8), QByteArray("EPSFART5"));
        QCOMPARE(fork.data().size(), forkSize);
        // The expected fork is cut out of the input itself, starting behind the 82 bytes. For the
        // row with trailing data this leaves "trailing" out, and for a companion without fork it
        // is empty.
        QCOMPARE(fork.data(), bytes.mid(82, forkSize));
    } else {
        QVERIFY(capture.contains(SevAssert, message, "AppleDouble::getMacFileType"));
    }
}

void tst_AppleDouble::hasMacInfo()
{
    QVERIFY(writeFile(path("a.eps"), "a"));
    QVERIFY(!AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion({}, {})));
    // A companion with zero codes and no fork counts as no Mac information, although the file
    // exists. Below, codes alone or a fork alone are enough.
    QVERIFY(!AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion("EPSFART5", {})));
    QVERIFY(AppleDouble::hasMacInfo(path("a.eps")));
    QVERIFY(writeFile(path("._a.eps"), companion({}, "fork")));
    QVERIFY(AppleDouble::hasMacInfo(path("a.eps")));
}

void tst_AppleDouble::join()
{
    QVERIFY(writeFile(path("d/f.eps"), "f"));
    QVERIFY(writeFile(path("d/__MACOSX/._f.eps"), companion("EPSFART5", {})));
    // Joining moves the companion: it then lies beside the file under the file's name, and the one
    // in __MACOSX is gone.
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/__MACOSX/._f.eps")));
    QCOMPARE(readFile(path("d/._f.eps")), companion("EPSFART5", {}));
    QVERIFY(!QFileInfo::exists(path("d/__MACOSX/._f.eps")));
    // The companion beside the file is its Mac information and stays.
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/._f.eps")));
    QVERIFY(QFileInfo::exists(path("d/._f.eps")));
    // An invalid one goes and changes nothing.
    QVERIFY(writeFile(path("d/bad"), "not a companion"));
    QVERIFY(AppleDouble::joinAppleDouble(path("d/f.eps"), path("d/bad")));
    QVERIFY(!QFileInfo::exists(path("d/bad")));
    QCOMPARE(readFile(path("d/._f.eps")), companion("EPSFART5", {}));
    // An empty companion path is a failure, unlike the invalid companion above, which is removed
    // with a result of true.
    QVERIFY(!AppleDouble::joinAppleDouble(path("d/f.eps"), QString()));
}

void tst_AppleDouble::finderInfoHolder_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("creator");
    QByteArray flags = QByteArray("EPSFART5").leftJustified(32, '\0');
    // Non-zero bytes directly behind the creator show that it ends after four characters. Reading
    // on to the next zero byte would give "ART5A" and more.
    flags[8] = char(0x41); // Finder flags right after the creator
    flags[9] = char(0x10);
    QTest::newRow("flags set") << flags << "EPSF" << "ART5";
    // The explicit length 8 is needed because the text holds zero bytes; without it the array
    // would end after "TE". The zeros that fill a short code are dropped in FinderInfo, so the
    // type is "TE" with two characters.
    QTest::newRow("short codes") << QByteArray("TE\0\0ab\0\0", 8).leftJustified(32, '\0') << "TE" << "ab";
    QTest::newRow("mac roman") << QByteArray("\xA9TXT\x8E" "abc").leftJustified(32, '\0')
                               << QString::fromUtf8("\xC2\xA9TXT") << QString::fromUtf8("\xC3\xA9" "abc");
}

void tst_AppleDouble::finderInfoHolder()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, type);
    QFETCH(QString, creator);
    QVERIFY(writeFile(path("._f"), AppleDoubleTest::companion(info, "fork")));
    FinderInfo holder;
    QBuffer fork;
    fork.open(QIODevice::WriteOnly);
    QVERIFY(AppleDouble::getMacFileType(path("._f"), &holder, &fork));
    QCOMPARE(holder.type, type);
    QCOMPARE(holder.creator, creator);
    QCOMPARE(holder.creator.size(), creator.size());
    // The decoded texts come in addition to the raw block: all 32 bytes are kept as they were
    // read, flags included.
    QCOMPARE(holder.finderInfo, info);
    QCOMPARE(fork.data(), QByteArray("fork"));
}

void tst_AppleDouble::companionCopiedElsewhere()
{
    // A file whose companion beside it holds a 20,000-byte fork: the copy
    // made elsewhere has the form this system writes, 20,082 bytes, N = 2.
    const QByteArray info = QByteArray("EPSFART5").leftJustified(32, '\0');
    const QByteArray fork = forkBytes(20000);
    QVERIFY(writeFile(path("logo.eps"), "eps"));
    // Beside it in another layout: the fork first, then the Finder information.
    QByteArray beside;
    // Appends a number with its highest byte first, whatever the byte order of the machine:
    // 0x00051607 becomes 00 05 16 07.
    auto be4 = [&beside](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            beside += char((v >> shift) & 0xFF);
    };
    be4(0x00051607);
    be4(0x00020000);
    beside += QByteArray(16, '\0');
    // The number of entries, two bytes wide. The length has to be given because the first byte is
    // zero and would end the text.
    beside += QByteArray("\x00\x02", 2);
    // Each entry is an identifier, an offset and a length. Entry 2, the fork, starts at 26 + 2 *
    // 12 = 50 and has 20,000 bytes; entry 9, the Finder information, follows at 20,050 with 32
    // bytes. A reader has to go by these offsets and not by a fixed order.
    be4(2);
    be4(50);
    be4(20000);
    be4(9);
    be4(20050);
    be4(32);
    beside += fork + info;
    QVERIFY(writeFile(path("._logo.eps"), beside));
    QDir().mkpath(path("tmp"));
    const QString written = AppleDouble::createDotUnderScore(path("logo.eps"), path("tmp"));
    QCOMPARE(written, path("tmp/._logo.eps"));
    // The result is in the usual order, with the Finder information before the fork, so the
    // companion was read and written anew rather than copied as a file.
    QCOMPARE(readFile(written), AppleDoubleTest::companion(info, fork, 0x00020000, 2));
    // Read back: the fork arrives in chunks of 8,096, 8,096 and 3,808 bytes.
    WriteRecorder recorder;
    recorder.open(QIODevice::WriteOnly);
    // The cast chooses between the QByteArray and the FinderInfo form of the call, which a plain
    // nullptr would leave open. A null pointer says that the Finder information is not wanted.
    QVERIFY(AppleDouble::getMacFileType(written, static_cast<QByteArray *>(nullptr), &recorder));
    QCOMPARE(recorder.writes, QList<qint64>({8096, 8096, 3808}));
    QCOMPARE(recorder.data(), fork);
    // Never over the companion beside the file, nor for a companion itself.
    QCOMPARE(AppleDouble::createDotUnderScore(path("logo.eps"), m_dir->path()), QString());
    QCOMPARE(readFile(path("._logo.eps")), beside);
    QCOMPARE(AppleDouble::createDotUnderScore(path("._logo.eps"), path("tmp")), QString());
}

void tst_AppleDouble::writeMacInfo()
{
    QVERIFY(writeFile(path("a.psd"), "a"));
    // Starting at -1 makes it visible that the call sets the length to 0 for a file without a
    // companion, which is a success and not an error.
    qint64 offset = -1, length = -1;
    QVERIFY(AppleDouble::resourceForkLocation(path("a.psd"), &offset, &length));
    QCOMPARE(length, qint64(0));
    const QByteArray fork = forkBytes(3000);
    // A null pointer means "leave this part as it is", while a pointer to an empty array means
    // "make it empty". The calls below depend on that difference.
    QVERIFY(AppleDouble::writeMacInfo(path("a.psd"), nullptr, &fork));
    QVERIFY(AppleDouble::resourceForkLocation(path("a.psd"), &offset, &length));
    QCOMPARE(offset, qint64(82));
    QCOMPARE(length, qint64(3000));
    QCOMPARE(readFile(path("._a.psd")),
             AppleDoubleTest::companion(QByteArray(), fork, 0x00020000, 2));
    // The Finder information alone leaves the fork; the fork alone leaves it.
    const QByteArray info = QByteArray("8BPS8BIM").leftJustified(32, '\0');
    QVERIFY(AppleDouble::writeMacInfo(path("a.psd"), &info, nullptr));
    QCOMPARE(readFile(path("._a.psd")), AppleDoubleTest::companion(info, fork, 0x00020000, 2));
    const QByteArray none;
    QVERIFY(AppleDouble::writeMacInfo(path("a.psd"), nullptr, &none));
    // Only the fork was emptied. The codes stay, and the header goes on declaring two entries,
    // hence the explicit 2.
    QCOMPARE(readFile(path("._a.psd")), AppleDoubleTest::companion(info, {}, 0x00020000, 2));
    // No leftovers of the replacement beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"._a.psd", "a.psd"}));
    // Refused: a companion, a missing item, a malformed companion.
    QVERIFY(!AppleDouble::writeMacInfo(path("._a.psd"), &info, nullptr));
    QVERIFY(!AppleDouble::writeMacInfo(path("none"), &info, nullptr));
    QVERIFY(writeFile(path("b"), "b"));
    QVERIFY(writeFile(path("._b"), "garbage"));
    QVERIFY(!AppleDouble::writeMacInfo(path("b"), &info, nullptr));
    // A malformed companion makes the lookup fail, which keeps it apart from a missing one, where
    // the lookup succeeds with length 0.
    QVERIFY(!AppleDouble::resourceForkLocation(path("b"), &offset, &length));
    // A cut companion: the fork is what it holds.
    QVERIFY(writeFile(path("c"), "c"));
    QVERIFY(writeFile(path("._c"), AppleDoubleTest::companion(info, fork).left(1000)));
    QVERIFY(AppleDouble::resourceForkLocation(path("c"), &offset, &length));
    QCOMPARE(length, qint64(1000 - 82));
}

void tst_AppleDouble::byteOrder_data()
{
    QTest::addColumn<int>("function"); // 0 Finder info, 1 extended, 2 reading conversion
    QTest::addColumn<QByteArray>("expected");
    // The input bytes are 0, 1, 2 and so on, so each expected value tells where its byte came
    // from. Here two groups of four bytes and four groups of two are reversed.
    QTest::newRow("finder info")
        << 0 << QByteArray::fromHex("03020100" "07060504" "0908" "0b0a" "0d0c" "0f0e");
    // The grouping differs from the row above: bytes 4 and 5 stay single, and bytes 8 to 13 are
    // reversed as one group of six.
    QTest::newRow("extended finder info")
        << 1 << QByteArray::fromHex("0100" "0302" "04" "05" "0706" "0d0c0b0a0908" "0f0e");
    // All 32 bytes at once: the first 16 as in the first row, then a grouping of their own. Bytes
    // 20 and 21 and the last four keep their places.
    QTest::newRow("reading") << 2
                             << QByteArray::fromHex("03020100" "07060504" "0908" "0b0a" "0d0c"
                                                    "0f0e" "1110" "1312" "14" "15" "1716"
                                                    "1b1a1918" "1c1d1e1f");
}

void tst_AppleDouble::byteOrder()
{
    QFETCH(int, function);
    QFETCH(QByteArray, expected);
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes += char(i);
    if (function == 2) {
        AppleDouble::makeFinderInfoLittleEndian(bytes);
        QCOMPARE(bytes, expected);
        // A block that is not 32 bytes long must stay untouched, since the conversion works in
        // place and has no result to report a failure.
        QByteArray shorter = bytes.left(31);
        const QByteArray before = shorter;
        AppleDouble::makeFinderInfoLittleEndian(shorter);
        QCOMPARE(shorter, before);
        return;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const QByteArray block = function == 0 ? bytes.left(16) : bytes.mid(0, 16);
    QVERIFY(function == 0 ? AppleDouble::writeFinderInfoBigEndian(&out, block)
                          : AppleDouble::writeExtFinderInfoBigEndian(&out, block));
    QCOMPARE(out.data(), expected);
    // One byte short of the 16 the function needs, so it refuses.
    QVERIFY(!AppleDouble::writeFinderInfoBigEndian(&out, block.left(15)));
}

void tst_AppleDouble::integersAndTexts()
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QVERIFY(AppleDouble::write4Bytes(&buffer, 0x00051607));
    QVERIFY(AppleDouble::write2Bytes(&buffer, 0x0102));
    buffer.write("TEXTttxt");
    QCOMPARE(buffer.data(), QByteArray::fromHex("00051607" "0102") + "TEXTttxt");
    // Reading and writing share one position, which stands at the end, byte 14, after the writes.
    buffer.seek(0);
    quint32 four = 0;
    quint16 two = 0;
    QString text;
    QVERIFY(AppleDouble::read4Bytes(&buffer, four));
    QVERIFY(AppleDouble::read2Bytes(&buffer, two));
    QVERIFY(AppleDouble::readString(&buffer, 4, text));
    QCOMPARE(four, 0x00051607u);
    QCOMPARE(two, quint16(0x0102));
    QCOMPARE(text, QStringLiteral("TEXT"));
    // readString() took just the four bytes it was asked for, so the next four, "ttxt", can be
    // read as a number.
    QVERIFY(AppleDouble::read4Bytes(&buffer, four));
    QCOMPARE(four, 0x74747874u); // "ttxt"
    QVERIFY(!AppleDouble::read2Bytes(&buffer, two)); // nothing left
    QVERIFY(!AppleDouble::readString(&buffer, 1, text));
    QByteArray bytes = QByteArray::fromHex("0102030405");
    // Reverses the four bytes that start at the index: 02 03 04 05 becomes 05 04 03 02, and byte 0
    // stays.
    AppleDouble::makeWordBigEndian(bytes, 1);
    QCOMPARE(bytes, QByteArray::fromHex("0105040302"));
    // The array has five bytes. A word at 2 would need byte 5, a short at 4 would need it too, and
    // index 9 does not exist, so all three calls leave the array alone.
    AppleDouble::makeWordBigEndian(bytes, 2); // past the end: nothing
    AppleDouble::makeShortBigEndian(bytes, 4);
    AppleDouble::exchangeBytes(bytes, 0, 9);
    QCOMPARE(bytes, QByteArray::fromHex("0105040302"));
    AppleDouble::makeShortBigEndian(bytes, 3);
    QCOMPARE(bytes, QByteArray::fromHex("0105040203"));
}

void tst_AppleDouble::dismantleMacosx()
{
    QVERIFY(writeFile(path("d/x/file.txt"), "old"));
    // The same name exists inside and outside __MACOSX. The one from inside wins and replaces
    // "old".
    QVERIFY(writeFile(path("d/__MACOSX/x/file.txt"), "moved"));
    QVERIFY(writeFile(path("d/__MACOSX/top.txt"), "top"));
    QVERIFY(writeFile(path("d/__MACOSX/x/._file.txt"), companion("TEXTttxt", {})));
    QVERIFY(writeFile(path("d/__MACOSX/x/._other.txt"), companion("TEXTttxt", {})));
    // A link inside __MACOSX to a folder outside it: removing the folder must take the link away
    // and leave "x" and its content in place.
    QVERIFY(QFile::link(path("d/x"), path("d/__MACOSX/link")));
    QVERIFY(AppleDouble::dismantle__MACOSXFolder(path("d")));
    // Visible files come back, each with its companion; other companions go
    // with the folder, and the link is not followed.
    QCOMPARE(tree(path("d")), QStringList({"top.txt", "x", "x/._file.txt", "x/file.txt"}));
    QCOMPARE(readFile(path("d/x/file.txt")), QByteArray("moved"));
    // The first call removed __MACOSX, so a second one finds nothing to dismantle and fails.
    QVERIFY(!AppleDouble::dismantle__MACOSXFolder(path("d")));
}

void tst_AppleDouble::assembleMacosx()
{
    QVERIFY(writeFile(path("src/a.eps"), "eps"));
    QVERIFY(writeFile(path("src/._a.eps"), companion("EPSFART5", {})));
    QVERIFY(writeFile(path("src/b.eps"), "eps"));
    QDir().mkpath(path("out"));
    QVERIFY(AppleDouble::assemble__MACOSXFolder(path("src/a.eps"), path("out")));
    // The file itself is copied too, and its companion goes below __MACOSX instead of beside it.
    QCOMPARE(tree(path("out")), QStringList({"__MACOSX", "__MACOSX/._a.eps", "a.eps"}));
    QCOMPARE(readFile(path("out/__MACOSX/._a.eps")), companion("EPSFART5", {}));
    // "__MACOSX" exists now; a file without companion has nothing to assemble.
    QVERIFY(!AppleDouble::assemble__MACOSXFolder(path("src/a.eps"), path("out")));
    QDir().mkpath(path("out2"));
    QVERIFY(!AppleDouble::assemble__MACOSXFolder(path("src/b.eps"), path("out2")));
    // The refusal comes without a trace: neither the file nor an empty __MACOSX is left in the
    // folder.
    QCOMPARE(tree(path("out2")), QStringList());
}

// Supplies main() with a QCoreApplication and no graphical parts. The moc output is included below
// it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_AppleDouble)
#include "tst_appledouble.moc"
