// Time-based identifiers and MD5 of the RIP client.
#include "proofing/ripclient/guidgenerator.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// Checks the MD5 functions against known digests, and the time-based identifiers for their layout,
// their uniqueness and the files kept between runs. init() puts a fresh temporary folder in
// XDG_DATA_HOME, resets the generator and gives it fakeTime(), so a test moves the clock by
// writing g_seconds and g_micros. A program restart is played by ResetForTest() followed by
// Initialize(), with Terminate() before them where the state file is wanted. The thread test takes
// the fake clock out again.
std::atomic<std::int64_t> g_seconds{1700000000};
std::atomic<std::int64_t> g_micros{0};

void fakeTime(std::int64_t &seconds, std::int64_t &microseconds)
{
    seconds = g_seconds.load();
    microseconds = g_micros.load();
}

// Puts the 60-bit timestamp together from its three fields: time_low is bits 0 to 31, time_mid
// bits 32 to 47, and the low 12 bits of the last field bits 48 to 59. The mask drops the version
// digit: 0x11EE counts as 0x1EE.
std::uint64_t timestampOf(const CGUIDGenerator::uuid_t &u)
{
    return std::uint64_t(u.time_low) | (std::uint64_t(u.time_mid) << 32)
        | (std::uint64_t(u.time_hi_and_version & 0x0FFF) << 48);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestRipIdentifiers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void md5Vectors_data();
    void md5Vectors();
    void firstRunWritesNodeAndState();
    void textForm();
    void oneReadingServesConsecutiveIdentifiers();
    void clockSetBackRaisesClockSequence();
    void storedStateIsTakenOver();
    void foreignStateGivesFreshClockSequence();
    void twoThreadsMakeDistinctIdentifiers();

private:
    QTemporaryDir *m_dir = nullptr;
    QByteArray m_oldXdg;
    QString appDir() const { return m_dir->filePath("RipQueueClient"); }
};

void TestRipIdentifiers::init()
{
    m_dir = new QTemporaryDir;
    m_oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir->path().toUtf8());
    g_seconds = 1700000000;
    g_micros = 0;
    // The reset drops what the previous test or row left in the generator. XDG_DATA_HOME is
    // already set by then, so the next initialisation looks for its files in the new folder.
    CGUIDGenerator::ResetForTest();
    CGUIDGenerator::SetTimeSource(&fakeTime);
}

void TestRipIdentifiers::cleanup()
{
    CGUIDGenerator::SetTimeSource(nullptr);
    CGUIDGenerator::ResetForTest();
    qputenv("XDG_DATA_HOME", m_oldXdg);
    delete m_dir;
    m_dir = nullptr;
}

void TestRipIdentifiers::md5Vectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray("") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    // MD5 pads with at least one byte and an 8-byte length: 62 + 1 + 8 = 71 does not fit one
    // 64-byte block, so the final step has to process two.
    QTest::newRow("62 characters")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    // Longer than a block: md5Vectors() passes 26 and then 54 bytes, so the second update
    // completes the first 64-byte block and leaves 16 bytes over.
    QTest::newRow("80 digits") << QByteArray("1234567890").repeated(8)
                               << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
}

void TestRipIdentifiers::md5Vectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, digest);
    MD5CTX c;
    MD5Init(&c);
    // In two pieces, so that the buffering between updates is exercised.
    const int half = int(input.size() / 3);
    MD5Update(&c, reinterpret_cast<const unsigned char *>(input.constData()), unsigned(half));
    MD5Update(&c, reinterpret_cast<const unsigned char *>(input.constData()) + half, unsigned(input.size() - half));
    MD5Final(&c);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(c.digest), 16).toHex(), digest);
}

void TestRipIdentifiers::firstRunWritesNodeAndState()
{
    QVERIFY(!QFile::exists(appDir() + "/nodeid"));
    CGUIDGenerator::Initialize();
    const QByteArray node = readFile(appDir() + "/nodeid");
    QCOMPARE(node.size(), 6);
    QVERIFY(node.at(0) & 0x01); // the multicast bit
    QVERIFY(!QFile::exists(appDir() + "/state"));
    CGUIDGenerator::uuid_t u;
    CGUIDGenerator::CreateTimeBasedUUID(&u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(u.node), 6), node);
    CGUIDGenerator::Terminate();
    const QByteArray state = readFile(appDir() + "/state");
    QCOMPARE(state.size(), 16);
    std::uint64_t stamp = 0;
    // The first eight bytes are the timestamp, lowest byte first, so the loop starts from the last
    // one: 01 02 and six zeros read as 0x0201.
    for (int i = 7; i >= 0; --i)
        stamp = (stamp << 8) | std::uint8_t(state.at(i));
    QCOMPARE(stamp, timestampOf(u));
    QCOMPARE(state.mid(8, 6), node);
    const std::uint16_t clockseq = std::uint16_t(std::uint8_t(state.at(14)) | (std::uint8_t(state.at(15)) << 8));
    QCOMPARE(clockseq, CGUIDGenerator::ClockSequence());

    // A later run keeps the node.
    CGUIDGenerator::ResetForTest();
    CGUIDGenerator::Initialize();
    const CGUIDGenerator::uuid_node_t again = CGUIDGenerator::Node();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(again.nodeID), 6), node);
}

void TestRipIdentifiers::textForm()
{
    g_seconds = 1700000123;
    g_micros = 654321;
    char text[37];
    // With no zero byte in the buffer beforehand, a length of 36 shows that the call itself wrote
    // the terminator into the 37th byte.
    std::memset(text, '#', sizeof text);
    CGUIDGenerator::CreateTimeBasedUUIDAsString(text);
    QCOMPARE(int(std::strlen(text)), 36);
    const QString s = QString::fromLatin1(text);
    QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                 .match(s).hasMatch(), text);
    // That clock reading plus one: initialisation took its count 0.
    const std::uint64_t t = 1700000123ULL * 10000000ULL + 654321ULL * 10ULL + 0x01B21DD213814000ULL + 1;
    // Only the first group is written in capitals, so only this expected value is turned to upper
    // case.
    QCOMPARE(s.left(8), QString("%1").arg(std::uint32_t(t & 0xFFFFFFFF), 8, 16, QChar('0')).toUpper());
    QCOMPARE(s.mid(9, 4), QString("%1").arg(std::uint32_t((t >> 32) & 0xFFFF), 4, 16, QChar('0')));
}

void TestRipIdentifiers::oneReadingServesConsecutiveIdentifiers()
{
    CGUIDGenerator::uuid_t a, b, c;
    CGUIDGenerator::CreateTimeBasedUUID(&a);
    CGUIDGenerator::CreateTimeBasedUUID(&b);
    CGUIDGenerator::CreateTimeBasedUUID(&c);
    QCOMPARE(timestampOf(b), timestampOf(a) + 1);
    QCOMPARE(timestampOf(c), timestampOf(a) + 2);
    g_micros = 1;
    CGUIDGenerator::uuid_t d;
    CGUIDGenerator::CreateTimeBasedUUID(&d);
    // With T for the first reading, initialisation took T, and a, b and c took T+1 to T+3. One
    // microsecond is ten units, so d is T+10, which is a - 1 + 10.
    QCOMPARE(timestampOf(d), timestampOf(a) - 1 + 10); // a new reading: the count starts again
}

void TestRipIdentifiers::clockSetBackRaisesClockSequence()
{
    CGUIDGenerator::uuid_t a, b, c;
    CGUIDGenerator::CreateTimeBasedUUID(&a);
    const std::uint16_t before = CGUIDGenerator::ClockSequence();
    g_seconds = g_seconds - 10;
    CGUIDGenerator::CreateTimeBasedUUID(&b);
    QCOMPARE(CGUIDGenerator::ClockSequence(), std::uint16_t(before + 1));
    QCOMPARE(int(b.clock_seq_low), (before + 1) & 0xFF);
    // This byte keeps the upper six bits of the sequence below the variant bits: a sequence of
    // 0x1234 gives 0x34 in the low byte and 0x12 | 0x80 = 0x92 here.
    QCOMPARE(int(b.clock_seq_hi_and_reserved), (((before + 1) & 0x3F00) >> 8) | 0x80);
    g_seconds = g_seconds + 20;
    CGUIDGenerator::CreateTimeBasedUUID(&c);
    QCOMPARE(CGUIDGenerator::ClockSequence(), std::uint16_t(before + 1));
}

void TestRipIdentifiers::storedStateIsTakenOver()
{
    CGUIDGenerator::Initialize();
    CGUIDGenerator::uuid_t a;
    CGUIDGenerator::CreateTimeBasedUUID(&a);
    const std::uint16_t stored = CGUIDGenerator::ClockSequence();
    CGUIDGenerator::Terminate();

    // Next run, clock still ahead: the stored sequence.
    CGUIDGenerator::ResetForTest();
    g_seconds = g_seconds + 5;
    CGUIDGenerator::Initialize();
    QCOMPARE(CGUIDGenerator::ClockSequence(), stored);

    // Next run with the clock before the stored time: one more.
    CGUIDGenerator::ResetForTest();
    // 5 - 100 puts the clock 95 seconds before the time stored by the first run.
    g_seconds = g_seconds - 100;
    CGUIDGenerator::Initialize();
    QCOMPARE(CGUIDGenerator::ClockSequence(), std::uint16_t(stored + 1));
}

void TestRipIdentifiers::foreignStateGivesFreshClockSequence()
{
    CGUIDGenerator::Initialize();
    const CGUIDGenerator::uuid_node_t node = CGUIDGenerator::Node();
    CGUIDGenerator::ResetForTest();
    // A state file written for another node, with a clock sequence that a
    // fresh random value would hardly hit twice.
    QByteArray state(16, '\0');
    // The other five node bytes stay 0, and the flipped bit makes the first one differ for
    // certain, so the file can't match this node. Its timestamp of 0 lies before the clock.
    state[8] = char(node.nodeID[0] ^ 0x80);
    state[14] = char(0x34);
    state[15] = char(0x12);
    for (std::uint16_t stored : {std::uint16_t(0x1234), std::uint16_t(0x1235)}) {
        state[14] = char(stored & 0xFF);
        QFile f(appDir() + "/state");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(state);
        f.close();
        CGUIDGenerator::ResetForTest();
        g_seconds = g_seconds + 1;
        CGUIDGenerator::Initialize();
        const std::uint16_t got = CGUIDGenerator::ClockSequence();
        // One round that gives neither the stored value nor its successor proves a fresh sequence.
        // A random value may meet one of the two by chance, so the test fails only after both
        // rounds do.
        if (got != stored && got != std::uint16_t(stored + 1))
            return;
    }
    QFAIL("the stored clock sequence of another node was taken over");
}

void TestRipIdentifiers::twoThreadsMakeDistinctIdentifiers()
{
    CGUIDGenerator::SetTimeSource(nullptr);
    CGUIDGenerator::Initialize();
    const int perThread = 2000;
    std::vector<std::string> first, second;
    // Each thread fills a vector of its own, so the generator is what they share, and the vectors
    // are read after both joins.
    auto make = [perThread](std::vector<std::string> &out) {
        char text[37];
        for (int i = 0; i < perThread; ++i) {
            CGUIDGenerator::CreateTimeBasedUUIDAsString(text);
            out.emplace_back(text);
        }
    };
    std::thread a(make, std::ref(first));
    std::thread b(make, std::ref(second));
    a.join();
    b.join();
    QSet<QString> all;
    for (const auto &v : {first, second})
        for (const std::string &s : v)
            all.insert(QString::fromStdString(s));
    // A repeated identifier would be stored once and leave fewer than 4000.
    QCOMPARE(all.size(), 2 * perThread);
}

QTEST_GUILESS_MAIN(TestRipIdentifiers)
#include "tst_ripidentifiers.moc"
