// System, text, digest and number utilities of the proofing ticket store.
#include "proofing/tickets/charsets.h"
#include "proofing/tickets/mathlib.h"
#include "proofing/tickets/md5.h"
#include "proofing/tickets/stdstr.h"
#include "proofing/tickets/syslib.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

class TestProofingUtilities : public QObject
{
    Q_OBJECT
private slots:
    void nestedLockIsHeldUntilOutermostEnds();
    void nestedLocksSerialiseTwoThreads();
    void allFilenamesBySuffix();
    void unopenableFolderGivesEmptyList();
    void forceRenameReplacesTarget();
    void utf8Test_data();
    void utf8Test();
    void boundedCopies();
    void duplicateAndConvert();
    void dbcsHelpers();
    void roundToInt_data();
    void roundToInt();
    void notANumber();
    void magneticAndEpsilon();
    void md5Vectors_data();
    void md5Vectors();
    void fmtGrowsAndTruncates();
};

void TestProofingUtilities::nestedLockIsHeldUntilOutermostEnds()
{
    SysLib::MUTEX_INSTANCE mutex;
    std::atomic<bool> waiting{false}, acquired{false};
    std::thread other;
    {
        SysLib::MUTEX_LOCK outer(mutex);
        {
            SysLib::MUTEX_LOCK middle(mutex);
            {
                SysLib::MUTEX_LOCK inner(mutex);
                QCOMPARE(mutex.recursion(), 3);
            }
        }
        QCOMPARE(mutex.recursion(), 1);
        QVERIFY(mutex.ownedByCaller());
        other = std::thread([&] {
            waiting = true;
            SysLib::MUTEX_LOCK lock(mutex);
            acquired = true;
        });
        while (!waiting)
            std::this_thread::yield();
        // The other thread is now blocked (or about to block) on the mutex.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        QVERIFY(!acquired);
    }
    other.join();
    QVERIFY(acquired);
    QVERIFY(!mutex.ownedByCaller());
}

void TestProofingUtilities::nestedLocksSerialiseTwoThreads()
{
    SysLib::MUTEX_INSTANCE mutex;
    long counter = 0; // plain: only the mutex protects it
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            SysLib::MUTEX_LOCK a(mutex);
            SysLib::MUTEX_LOCK b(mutex);
            ++counter;
            SysLib::MUTEX_LOCK c(&mutex);
            ++counter;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    QCOMPARE(counter, 80000L);
}

void TestProofingUtilities::allFilenamesBySuffix()
{
    QTemporaryDir dir;
    for (const char *name : {"a.xml", "b.txt", ".xml"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    std::list<std::string> names{"stale"};
    SysLib::GetAllFilenames(names, dir.path().toStdString(), ".xml");
    names.sort();
    QCOMPARE(names, (std::list<std::string>{".xml", "a.xml"}));
    SysLib::GetAllFilenames(names, dir.path().toStdString(), "");
    QCOMPARE(names.size(), size_t(5)); // with "." and ".."
}

void TestProofingUtilities::unopenableFolderGivesEmptyList()
{
    std::list<std::string> names{"stale"};
    SysLib::GetAllFilenames(names, "/nonexistent/folder", ".xml");
    QVERIFY(names.empty());
    names.push_back("stale");
    SysLib::GetAllFilenames(names, "", ".xml");
    QVERIFY(names.empty());
}

void TestProofingUtilities::forceRenameReplacesTarget()
{
    QTemporaryDir dir;
    QFile a(dir.filePath("a")), b(dir.filePath("b"));
    QVERIFY(a.open(QIODevice::WriteOnly));
    a.write("new");
    a.close();
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write("old");
    b.close();
    QCOMPARE(SysLib::ForceRename(a.fileName().toStdString(), b.fileName().toStdString()), 0);
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("new"));
    QVERIFY(SysLib::ForceRename(a.fileName().toStdString(), b.fileName().toStdString()) != 0);
}

void TestProofingUtilities::utf8Test_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("ascii") << QByteArray("plain text") << false;
    QTest::newRow("e acute") << QByteArray("\xC3\xA9") << true;
    QTest::newRow("lead then ascii") << QByteArray("\xC3" "a") << false;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
    QTest::newRow("three bytes") << QByteArray("x\xE2\x82\xAC") << true;
    QTest::newRow("cut three") << QByteArray("\xE2\x82") << false;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void TestProofingUtilities::utf8Test()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, utf8);
    QCOMPARE(CharSets::IsUtf8Coded(text.constData()), utf8);
    QCOMPARE(CharSets::IsUtf8Coded(text.toStdString()), utf8);
    QVERIFY(!CharSets::NeedsConversion(text.constData()));
    QCOMPARE(CharSets::RequiredBufferSize(text.toStdString()), 0UL);
}

void TestProofingUtilities::boundedCopies()
{
    char dst[8];
    std::memset(dst, 'z', sizeof dst);
    CharSets::Win2Utf8(dst, nullptr, 8);
    QCOMPARE(dst[0], '\0');
    QCOMPARE(dst[7], '\0');
    char small[4];
    QCOMPARE(CharSets::Utf82Win(small, "0123456789", 4), small);
    QCOMPARE(QByteArray(small), QByteArray("012"));
    QCOMPARE(CharSets::Win2Utf8(std::string("h\xC3\xA9")), std::string("h\xC3\xA9"));
}

void TestProofingUtilities::duplicateAndConvert()
{
    QVERIFY(!CharSets::DuplicateAndConvert(nullptr, CharSets::WIN_TO_UTF8, 0));
    char *a = CharSets::DuplicateAndConvert("abc", CharSets::WIN_TO_UTF8, 0);
    QCOMPARE(QByteArray(a), QByteArray("abc"));
    std::free(a);
    char *b = CharSets::DuplicateAndConvert("xyz", CharSets::UTF8_TO_WIN, 1);
    QCOMPARE(QByteArray(b), QByteArray("xyz"));
    delete[] b;
}

void TestProofingUtilities::dbcsHelpers()
{
    QCOMPARE(CharSets::DBCS::LastAsciiPos(""), -1);
    QCOMPARE(CharSets::DBCS::LastAsciiPos("abc"), 2);
    std::string path = "C:\\Rip\\Temp\\";
    CharSets::DBCS::ReplaceAll(path, '\\', '/');
    QCOMPARE(path, std::string("C:/Rip/Temp/"));
}

void TestProofingUtilities::roundToInt_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("expected");
    QTest::newRow("2.5") << 2.5 << 3;
    QTest::newRow("-2.5") << -2.5 << -3;
    QTest::newRow("0.5") << 0.5 << 1;
    QTest::newRow("-0.5") << -0.5 << -1;
    QTest::newRow("2.4999") << 2.4999 << 2;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("3e9") << 3e9 << 2147483647;
    QTest::newRow("-3e9") << -3e9 << int(-2147483647 - 1);
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << int(-2147483647 - 1);
}

void TestProofingUtilities::roundToInt()
{
    QFETCH(double, x);
    QFETCH(int, expected);
    QCOMPARE(MathLib::RoundToInt(x), expected);
}

void TestProofingUtilities::notANumber()
{
    uint64_t bits;
    std::memcpy(&bits, &MathLib::NOT_A_DOUBLE_NUMBER, sizeof bits);
    QCOMPARE(bits, 0x7FF8000000000000ULL);
    uint32_t fbits;
    std::memcpy(&fbits, &MathLib::NOT_A_FLOAT_NUMBER, sizeof fbits);
    QCOMPARE(fbits, 0x7FC00000U);
    const double inf = std::numeric_limits<double>::infinity();
    QVERIFY(MathLib::IsNotANumber(inf));
    QVERIFY(MathLib::IsNotANumber(-inf));
    QVERIFY(MathLib::IsNotANumber(std::nan("")));
    QVERIFY(!MathLib::IsNotANumber(1e308));
    QVERIFY(MathLib::IsNotANumber(std::numeric_limits<float>::infinity()));
    QVERIFY(!MathLib::IsNotANumber(1.0f));
    QCOMPARE(MathLib::Round(-2.5), -3.0);
}

void TestProofingUtilities::magneticAndEpsilon()
{
    QCOMPARE(MathLib::MagneticInt(2.0000001, 1e-6), 2.0);
    QCOMPARE(MathLib::MagneticInt(2.1, 1e-6), 2.1);
    QCOMPARE(MathLib::MagneticInt(0.0000005, 1e-6), 0.0);
    QCOMPARE(MathLib::EpsilonFloorToInt(2.9999999999, 1e-9), 3);
    QCOMPARE(MathLib::EpsilonCeilToInt(3.0000000001, 1e-9), 3);
    QCOMPARE(MathLib::EpsilonFloorToInt(2.5, 1e-9), 2);
    QCOMPARE(MathLib::EpsilonCeilToInt(1e12, 1e-9), 2147483647);
    QCOMPARE(MathLib::EpsilonFloorToInt(std::nan(""), 1e-9), int(-2147483647 - 1));
}

void TestProofingUtilities::md5Vectors_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray("") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("80 digits") << QByteArray("1234567890").repeated(8) << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
}

void TestProofingUtilities::md5Vectors()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, digest);
    // Whole, and fed in uneven pieces across block boundaries.
    for (int piece : {0, 7, 63}) {
        MD5_CTX ctx;
        MD5Init(&ctx, 0);
        if (piece == 0) {
            MD5Update(&ctx, reinterpret_cast<unsigned char *>(message.data()), unsigned(message.size()));
        } else {
            for (int at = 0; at < message.size(); at += piece)
                MD5Update(&ctx, reinterpret_cast<unsigned char *>(message.data() + at),
                          unsigned(std::min<int>(piece, int(message.size()) - at)));
        }
        MD5Final(&ctx);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(ctx.digest), 16).toHex(), digest);
    }
}

void TestProofingUtilities::fmtGrowsAndTruncates()
{
    CStdStr<char> text;
    text.Fmt("%d-%s", 42, "x");
    QCOMPARE(text, std::string("42-x"));
    const std::string big(5000, 'b');
    text.Fmt("<<<<%s>>>>", big.c_str()); // 10-character format, 5008 characters
    QCOMPARE(text.size(), size_t(5008));
    const std::string huge(100000, 'h');
    text.Fmt("%s", huge.c_str());
    QCOMPARE(text.size(), size_t(2 + 43006));
}

QTEST_GUILESS_MAIN(TestProofingUtilities)
#include "tst_proofingutilities.moc"
