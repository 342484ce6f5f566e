// Single- and multi-ticket binary streams: exact bytes of the writers, the
// readers' results and failure texts, kind detection and the file form.
#include "proofing/tickets/binstream.h"
#include "proofing/tickets/mathlib.h"
#include "proofing/tickets/sticket.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Bytes are taken as unsigned char, so 0xFE prints as "FE" and is not widened to a negative
// number; the blank after the last pair is dropped, so expected texts end without one.
std::string hex(const std::string &bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Takes ints so that bytes above 0x7F can be written plainly; a value above 255 would keep just
// its low eight bits.
std::string bytesOf(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The signature is itself a key record: 0x09 announces nine characters. It therefore counts as the
// previous key for the first real key, which may share its beginning.
std::string signature()
{
    return std::string("\x09STICKET_1", 10);
}

// The batch of the worked example; -300.0 travels as an integer.
struct Example
{
    // The batch points at these members, so an Example must stay in place; the batch of a copy
    // would still point into the original.
    int five = 5;
    double a = 2.5, b = 0.1, c = -300.0;
    // Each result starts as false, so a true after writing was set by the writer. The entry with
    // the null key ends the batch.
    SETMULTIPAR batch[7] = {
        {"Job/Identification/Status", PARAM_INT, &five, -1, false},
        {"Job/Identification/UserID", PARAM_STRING, "abc", -1, false},
        {"Workflow/Name", PARAM_DOUBLE, &a, 0, false},
        {"Workflow/Name", PARAM_DOUBLE, &b, 1, false},
        {"Workflow/Name", PARAM_DOUBLE, &c, 2, false},
        {"Workflow/Type", PARAM_NONE, nullptr, -1, false},
        {nullptr, PARAM_NONE, nullptr, 0, false},
    };
};

// In a tag byte the top three bits give the record type. With bit 0x10 clear, the low four bits
// are the size; with 0x10 set and 0x08 clear, three bits and one more byte hold it; with both set,
// three bits and three more bytes do.
std::string exampleBytes()
{
    std::string s = signature();
    // 25 characters do not fit four bits, so the tag takes two bytes: 0x10, then 0x19 = 25.
    s += bytesOf({0x10, 0x19}) + "Job/Identification/Status";
    s += bytesOf({0x41, 0x05});
    // A shared key: size 7 covers one count byte and the six letters of "UserID"; 0x13 = 19
    // characters, "Job/Identification/", are taken from the previous key.
    s += bytesOf({0x27, 0x13}) + "UserID";
    s += bytesOf({0x63}) + "abc";
    s += bytesOf({0x0D}) + "Workflow/Name";
    // An index record stores the index plus 2, so 0xA2 is index 0. The two values after it need no
    // record, since the index moves on by one each time.
    s += bytesOf({0xA2});
    // Size 5 is the short form of a fraction: the byte 0x69, then a big-endian float. 2.5 fits a
    // float exactly; 0.1 does not and takes all eight bytes of a double.
    s += bytesOf({0x45, 0x69, 0x40, 0x20, 0x00, 0x00});
    s += bytesOf({0x48, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A});
    // -300 is whole, so it goes as a two-byte signed integer: 0xFED4 = 65236, and 65236 - 65536 =
    // -300.
    s += bytesOf({0x42, 0xFE, 0xD4});
    s += bytesOf({0x25, 0x09}) + "Type";
    // 0xA1 puts the index back to -1, as the vector before it would otherwise carry on counting;
    // 0xC0 is a setting without a value.
    s += bytesOf({0xA1, 0xC0});
    return s;
}

// Decode reports a broken stream by throwing its text, while Read turns the same failure into
// false. This helper calls Decode to get at the text, and gives an empty string when nothing is
// thrown.
std::string decodeFailure(const std::string &bytes)
{
    SETMULTIPAR_LIST list(true);
    try {
        STICKET_BINSTREAM::Decode(list, bytes.data(), bytes.size(), false);
    } catch (const char *text) {
        return text;
    }
    return std::string();
}

struct Setting
{
    std::string key;
    int type;
    std::string value;
    int index;
};

// Copies keys and values out as text, so the checks no longer depend on the list's storage. The
// walk ends at the null key, and a list without a table gives an empty result.
std::vector<Setting> settingsOf(SETMULTIPAR_LIST &list)
{
    std::vector<Setting> out;
    SETMULTIPAR *t = list.Table(false);
    for (; t && t->key; ++t) {
        Setting s{t->key, t->type, std::string(), t->index};
        char buf[64];
        switch (t->type) {
        case PARAM_INT:
            std::snprintf(buf, sizeof buf, "%d", *static_cast<const int *>(t->value));
            s.value = buf;
            break;
        case PARAM_DOUBLE:
            // 17 significant digits tell any two doubles apart, so 0.1 shows as
            // 0.10000000000000001 and a value that came back through a float would differ.
            std::snprintf(buf, sizeof buf, "%.17g", *static_cast<const double *>(t->value));
            s.value = buf;
            break;
        case PARAM_STRING:
            s.value = static_cast<const char *>(t->value);
            break;
        case PARAM_BINSTR: {
            const auto *b = static_cast<const BIN_STRING *>(t->value);
            s.value = b->data ? std::string(b->data, b->length) : std::string();
            break;
        }
        default:
            break;
        }
        out.push_back(s);
    }
    return out;
}

// With the one-letter key used in most calls, bytes 0 to 9 are the signature and 10 to 11 the key
// record (01 4B for "K"), so the value starts at offset 12 unless an index record comes first. A
// refused setting gives an empty string, without even a signature.
std::string oneSetting(const char *key, PARAM_TYPE type, const void *value, int index = -1)
{
    STICKET_BINSTREAM::WRITE w;
    w.SetParameter(key, type, value, index);
    return w.Output();
}

} // namespace

// Qt Test runs the private slots in the order declared here. The two ending in _data are no tests
// of their own: they fill the rows for the slot of the same name, which then runs once per row.
class TestBinStream : public QObject
{
    Q_OBJECT
private slots:
    void workedExampleBytes();
    void workedExampleDecodes();
    void workedExampleReplace();
    void emptyAndRefused();
    void signatureAlone();
    void failureTexts_data();
    void failureTexts();
    void notANumberForms();
    void integerAndDoubleForms_data();
    void integerAndDoubleForms();
    void tagSizes();
    void indexRecords();
    void keyRecords();
    void readerAcceptsLongTags();
    void writerAsTicket();
    void ticketRoundTrip();
    void fileForms();
    void detect();
    void multiWriter();
    void multiReader();
    void multiReaderErrors();
    void partialTables();
};

void TestBinStream::workedExampleBytes()
{
    Example ex;
    std::string out;
    // 92 = 10 signature + 29 status + 8 user key + 4 text + 14 vector key + 1 index + 6 + 9 + 3
    // numbers + 8 for the last key, its index and its empty value.
    QCOMPARE(STICKET_BINSTREAM::Write(out, ex.batch), 92UL);
    QCOMPARE(hex(out), hex(exampleBytes()));
    for (int i = 0; i < 6; ++i)
        QVERIFY(ex.batch[i].result);
}

void TestBinStream::workedExampleDecodes()
{
    const std::string bytes = exampleBytes();
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, bytes.data(), bytes.size(), false));
    const auto s = settingsOf(list);
    QCOMPARE(s.size(), size_t(6));
    QCOMPARE(s[0].key, std::string("Job/Identification/Status"));
    QCOMPARE(s[0].type, int(PARAM_INT));
    QCOMPARE(s[0].value, std::string("5"));
    QCOMPARE(s[1].key, std::string("Job/Identification/UserID"));
    QCOMPARE(s[1].value, std::string("abc"));
    QCOMPARE(s[2].key, std::string("Workflow/Name"));
    QCOMPARE(s[2].type, int(PARAM_DOUBLE));
    QCOMPARE(s[2].value, std::string("2.5"));
    QCOMPARE(s[2].index, 0);
    QCOMPARE(s[3].value, std::string("0.10000000000000001"));
    QCOMPARE(s[3].index, 1);
    // The stream does not keep the written type of a whole number: -300.0 went in as a double and
    // comes out as an int.
    QCOMPARE(s[4].type, int(PARAM_INT));
    QCOMPARE(s[4].value, std::string("-300"));
    QCOMPARE(s[4].index, 2);
    QCOMPARE(s[5].key, std::string("Workflow/Type"));
    QCOMPARE(s[5].type, int(PARAM_NONE));
    // Index -1 comes from the explicit index record before the value; without it this entry would
    // have followed index 2.
    QCOMPARE(s[5].index, -1);
}

void TestBinStream::workedExampleReplace()
{
    const std::string bytes = exampleBytes();
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, bytes.data(), bytes.size(), true));
    const auto s = settingsOf(list);
    QCOMPARE(s.size(), size_t(6));
    // With the replace flag the reader hands out index 0 as -1, so the first element sets the
    // whole parameter anew and elements 1 and 2 build on it. Compare the plain decode above, where
    // the same element keeps index 0.
    QCOMPARE(s[2].index, -1);
    QCOMPARE(s[3].index, 1);
    QCOMPARE(s[4].index, 2);
    QCOMPARE(s[5].index, -1);

    // Applied to a ticket, the vector replaces a longer one completely.
    const STICKET_ACCESS *t = STICKET::Create(nullptr);
    // Index -2 appends, so the ticket starts with five elements. If the read merely overwrote the
    // first three, the count below would be 5 and not 3.
    for (int i = 0; i < 5; ++i) {
        const int v = 9;
        t->SetParameter(t->handle, "Workflow/Name", PARAM_INT, &v, -2);
    }
    QVERIFY(STICKET_BINSTREAM::Read(t, bytes.data(), bytes.size(), true));
    int count = 0;
    QVERIFY(t->GetParameter(t->handle, "Workflow/Name", PARAM_VECTOR_SIZE, &count, -1));
    QCOMPARE(count, 3);
    STICKET::Destroy(t);
}

void TestBinStream::emptyAndRefused()
{
    SETMULTIPAR empty[1] = {{nullptr, PARAM_NONE, nullptr, 0, false}};
    std::string out = "old";
    out.clear();
    QCOMPARE(STICKET_BINSTREAM::Write(out, empty), 0UL);

    int v = 1;
    // Here the results start as true, so a false below must have been set by the writer. A pointer
    // has no form in the stream, and a string without text is refused as well.
    SETMULTIPAR refused[3] = {{"A", PARAM_POINTER, &v, -1, true},
                              {"B", PARAM_STRING, nullptr, -1, true},
                              {nullptr, PARAM_NONE, nullptr, 0, false}};
    QCOMPARE(STICKET_BINSTREAM::Write(out, refused), 0UL);
    QVERIFY(!refused[0].result);
    QVERIFY(!refused[1].result);

    // 64-bit values go as numbers; one a number cannot hold exactly is refused.
    long long big = 5;
    const int five = 5;
    QCOMPARE(oneSetting("L", PARAM_LONGLONG, &big), oneSetting("L", PARAM_INT, &five));
    // 2^53 + 1 is the smallest positive integer a double cannot hold; it would be rounded to 2^53,
    // so the writer refuses it and does not change the value.
    big = (1LL << 53) + 1;
    QVERIFY(oneSetting("L", PARAM_LONGLONG, &big).empty());
    QVERIFY(oneSetting("V", PARAM_VECTOR_SIZE, &v).empty());

    const STICKET_ACCESS *t = STICKET::Create(nullptr);
    QCOMPARE(STICKET_BINSTREAM::Write(out, t), 0UL);
    STICKET::Destroy(t);

    SETMULTIPAR_LIST list(true);
    // No bytes at all is a valid stream without settings, matching what the writer gives for an
    // empty batch or an empty ticket.
    QVERIFY(STICKET_BINSTREAM::Read(list, "", 0, false));
    QCOMPARE(list.Size(), 0);
    QCOMPARE(MTICKET_BINSTREAM::Detect("", 0), int(MTICKET_BINSTREAM::eDetectNone));
}

void TestBinStream::signatureAlone()
{
    const std::string sig = signature();
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, sig.data(), sig.size(), false));
    QCOMPARE(list.Size(), 0);

    // Into a ticket: a null batch is handed over.
    static int calls = 0;
    static bool sawNull = false;
    STICKET_ACCESS fake{};
    fake.SetMultiParameter = [](STICKET *, SETMULTIPAR *batch) {
        ++calls;
        sawNull = batch == nullptr;
        return true;
    };
    QVERIFY(STICKET_BINSTREAM::Read(&fake, sig.data(), sig.size(), false));
    QCOMPARE(calls, 1);
    QVERIFY(sawNull);
    // Empty input succeeds without calling the ticket, whereas a signature with no settings makes
    // one call with a null batch; the count staying at 1 shows the difference.
    QVERIFY(STICKET_BINSTREAM::Read(&fake, "", 0, false));
    QCOMPARE(calls, 1);
    STICKET_ACCESS noSlot{};
    // A table without the batch slot, like a null table, makes Read answer false.
    QVERIFY(!STICKET_BINSTREAM::Read(&noSlot, sig.data(), sig.size(), false));
    QVERIFY(!STICKET_BINSTREAM::Read(static_cast<const STICKET_ACCESS *>(nullptr), sig.data(), sig.size(), false));
}

void TestBinStream::failureTexts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const std::string sig = signature();
    auto row = [](const char *name, const std::string &bytes, const char *text) {
        QTest::newRow(name) << QByteArray(bytes.data(), int(bytes.size())) << QString(text);
    };
    // The first record must be a full key. A shared key or a value in its place gives "Signature
    // not found", while a full key with other text gives "Wrong signature".
    row("shared key first", bytesOf({0x22, 0x01}) + "AB", "Signature not found");
    row("number first", bytesOf({0x41, 0x05}), "Signature not found");
    row("other key first", bytesOf({0x09}) + "STICKET_2", "Wrong signature");
    // A number may have 0, 1, 2, 4, 5 or 8 bytes in the forms tested here; 3 and 6 are refused
    // even though all the announced bytes are present.
    row("number size 3", sig + bytesOf({0x01}) + "K" + bytesOf({0x43, 1, 2, 3}), "Invalid number size");
    row("number size 6", sig + bytesOf({0x01}) + "K" + bytesOf({0x46, 1, 2, 3, 4, 5, 6}), "Invalid number size");
    // 0xE0 has all three type bits set, a record type the reader does not know.
    row("type 111", sig + bytesOf({0xE0}), "Invalid tag");
    row("short record", sig + bytesOf({0x05}) + "AB", "Unexpected EOF");
    // 0x18 announces a four-byte tag, but one byte follows where three are needed.
    row("short tag", sig + bytesOf({0x18, 0x00}), "Unexpected EOF");
    row("short number", sig + bytesOf({0x01}) + "K" + bytesOf({0x44, 1, 2}), "Unexpected EOF");
    // These three fail inside a complete record: the shared key ends before its count does. The
    // top bits of the count's first byte give its length: 0x80 needs two bytes and 0xC0 four, and
    // the digit in the text names that length.
    row("empty shared", sig + bytesOf({0x20}), "Unexpected EOT 1");
    row("short 2-byte count", sig + bytesOf({0x21, 0x80}), "Unexpected EOT 2");
    row("short 4-byte count", sig + bytesOf({0x23, 0xC0, 0x00, 0x00}), "Unexpected EOT 4");
}

void TestBinStream::failureTexts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::string s(bytes.constData(), size_t(bytes.size()));
    // The same bytes go through both entries: Decode must give the exact text, and Read must
    // answer false without letting the exception out.
    QCOMPARE(QString::fromStdString(decodeFailure(s)), text);
    SETMULTIPAR_LIST list(true);
    QVERIFY(!STICKET_BINSTREAM::Read(list, s.data(), s.size(), false));
}

void TestBinStream::notANumberForms()
{
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double d : values) {
        const std::string out = oneSetting("K", PARAM_DOUBLE, &d);
        // NaN and both infinities are written as one and the same quiet NaN, so the sign and the
        // kind of the value are lost on purpose of the format: 7F F8, then six zero bytes.
        QCOMPARE(hex(out.substr(12)), std::string("48 7F F8 00 00 00 00 00 00"));
        SETMULTIPAR_LIST list(true);
        QVERIFY(STICKET_BINSTREAM::Read(list, out.data(), out.size(), false));
        const SETMULTIPAR *t = list.Table(false);
        QVERIFY(t && t->type == PARAM_DOUBLE);
        // The address is compared because a NaN is not equal even to itself; the reader points
        // each such value at the one shared constant.
        QCOMPARE(t->value, static_cast<const void *>(&MathLib::NOT_A_DOUBLE_NUMBER));
    }
    // A float infinity and a double infinity on the wire read back as the one NaN.
    const std::string floatInf = signature() + bytesOf({0x01}) + "K" + bytesOf({0x45, 0x69, 0x7F, 0x80, 0, 0});
    const std::string doubleNan = signature() + bytesOf({0x01}) + "K" + bytesOf({0x48, 0xFF, 0xF0, 0, 0, 0, 0, 0, 1});
    for (const std::string &s : {floatInf, doubleNan}) {
        SETMULTIPAR_LIST list(true);
        QVERIFY(STICKET_BINSTREAM::Read(list, s.data(), s.size(), false));
        QCOMPARE(list.Table(false)->value, static_cast<const void *>(&MathLib::NOT_A_DOUBLE_NUMBER));
    }
}

void TestBinStream::integerAndDoubleForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("bytes");
    // The type column is compared with PARAM_INT in the test. Integers take the smallest signed
    // width of 0, 1, 2 or 4 bytes: 127 fits one byte, 128 needs two (00 80), and 32768 goes
    // straight to four, as three is no valid size.
    QTest::newRow("int 0") << 2 << 0.0 << "40";
    QTest::newRow("int 127") << 2 << 127.0 << "41 7F";
    QTest::newRow("int -128") << 2 << -128.0 << "41 80";
    QTest::newRow("int 128") << 2 << 128.0 << "42 00 80";
    QTest::newRow("int -32768") << 2 << -32768.0 << "42 80 00";
    QTest::newRow("int 32768") << 2 << 32768.0 << "44 00 00 80 00";
    QTest::newRow("int min") << 2 << -2147483648.0 << "44 80 00 00 00";
    // Negative zero is written as integer 0 and loses its sign; the comparison after reading still
    // holds, since -0.0 equals 0.
    QTest::newRow("double -0") << 3 << -0.0 << "40";
    QTest::newRow("double 7") << 3 << 7.0 << "41 07";
    // 2^31 is whole but one above the largest int, so it leaves the integer form and goes as a
    // float, which holds it exactly.
    QTest::newRow("double 2^31") << 3 << 2147483648.0 << "45 69 4F 00 00 00";
    QTest::newRow("double 0.5") << 3 << 0.5 << "45 69 3F 00 00 00";
    QTest::newRow("double 0.1") << 3 << 0.1 << "48 3F B9 99 99 99 99 99 9A";
    QTest::newRow("double 1e300") << 3 << 1e300 << "48 7E 37 E4 3C 88 00 75 9C";
}

void TestBinStream::integerAndDoubleForms()
{
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(QString, bytes);
    const int asInt = static_cast<int>(value);
    const std::string out = type == PARAM_INT ? oneSetting("K", PARAM_INT, &asInt) : oneSetting("K", PARAM_DOUBLE, &value);
    // Skips the ten signature bytes and the two-byte key record.
    QCOMPARE(QString::fromStdString(hex(out.substr(12))), bytes);
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, out.data(), out.size(), false));
    const SETMULTIPAR *t = list.Table(false);
    const double back = t->type == PARAM_INT ? *static_cast<const int *>(t->value) : *static_cast<const double *>(t->value);
    QCOMPARE(back, value);
}

void TestBinStream::tagSizes()
{
    const std::string sixteen(16, 'x');
    std::string out = oneSetting("K", PARAM_STRING, sixteen.c_str());
    // 15 is the largest size that fits in the tag byte itself (6F); 16 already needs the second
    // byte (70 10).
    QCOMPARE(hex(out.substr(12, 2)), std::string("70 10"));
    const std::string fifteen(15, 'x');
    out = oneSetting("K", PARAM_STRING, fifteen.c_str());
    QCOMPARE(hex(out.substr(12, 1)), std::string("6F"));

    const std::string bytes(2048, '\0');
    const BIN_STRING bin{bytes.data(), 2048};
    out = oneSetting("K", PARAM_BINSTR, &bin);
    // Eleven bits reach up to 2047, so 2048 takes the four-byte tag: 98, then 00 08 00 = 2048. The
    // 2047 case below is the last two-byte one, 97 FF.
    QCOMPARE(hex(out.substr(12, 4)), std::string("98 00 08 00"));
    QCOMPARE(out.size(), size_t(12 + 4 + 2048));
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, out.data(), out.size(), false));
    QCOMPARE(static_cast<const BIN_STRING *>(list.Table(false)->value)->length, 2048);

    const std::string b2047(2047, 'y');
    const BIN_STRING bin2047{b2047.data(), 2047};
    out = oneSetting("K", PARAM_BINSTR, &bin2047);
    QCOMPARE(hex(out.substr(12, 2)), std::string("97 FF"));

    // Without data the length of 5 is ignored and an empty binary value is written.
    const BIN_STRING none{nullptr, 5};
    out = oneSetting("K", PARAM_BINSTR, &none);
    QCOMPARE(hex(out.substr(12)), std::string("80"));

    STICKET_BINSTREAM::WRITE w;
    bool threw = false;
    try {
        // 134217728 is 2^27, one more than the 27 size bits of the longest tag can hold.
        w.PutTag(0x60, 134217728UL);
    } catch (const char *text) {
        threw = std::strcmp(text, "Tag size overflow") == 0;
    }
    QVERIFY(threw);
    threw = false;
    try {
        // 1073741824 is 2^30; the longest count has 30 bits, as two of its 32 mark the length.
        w.PutKeyOpt(1073741824UL, "");
    } catch (const char *text) {
        threw = std::strcmp(text, "Key same overflow") == 0;
    }
    QVERIFY(threw);
    w.Output().clear();
    w.PutKeyOpt(200, "x");
    // The record size covers count and suffix: 200 is above 127 and takes two count bytes (80 C8),
    // plus one for "x", so the tag is 23.
    QCOMPARE(hex(w.Output()), std::string("23 80 C8 78"));
    w.Output().clear();
    w.PutKeyOpt(16384, "");
    // 16383 is the largest two-byte count, so 16384 takes four: C0 00 40 00.
    QCOMPARE(hex(w.Output()), std::string("24 C0 00 40 00"));
}

void TestBinStream::indexRecords()
{
    STICKET_BINSTREAM::WRITE w;
    int v[4] = {1, 2, 3, 4};
    QVERIFY(w.SetParameter("K", PARAM_INT, &v[0], 0));
    QVERIFY(w.SetParameter("K", PARAM_INT, &v[1], 1));
    QVERIFY(w.SetParameter("K", PARAM_INT, &v[2], 2));
    QVERIFY(w.SetParameter("K", PARAM_INT, &v[3], 5));
    // Index 0 is announced by A2, and 1 and 2 follow by themselves. Index 5 breaks the sequence,
    // where 3 was due, and needs its own record: 5 + 2 = 7, so A7.
    QCOMPARE(hex(w.Output().substr(10)), std::string("01 4B A2 41 01 41 02 41 03 A7 41 04"));
    QVERIFY(w.SetParameter("K", PARAM_INT, &v[0], -2));
    // 22 = 10 signature bytes plus the 12 compared above. The append index -2 is stored as 0, the
    // lowest value the record can carry, so -3 has no form.
    QCOMPARE(hex(w.Output().substr(22)), std::string("A0 41 01"));

    // An index below -2 fails the writer, which then refuses everything.
    QVERIFY(!w.SetParameter("K", PARAM_INT, &v[0], -3));
    QVERIFY(w.Failed());
    // A valid setting is refused too: the failure stays with the writer. This differs from an
    // unsupported value, which is refused alone.
    QVERIFY(!w.SetParameter("K", PARAM_INT, &v[0], -1));
    SETMULTIPAR batch[3] = {{"A", PARAM_INT, &v[0], -1, false}, {"B", PARAM_INT, &v[0], -7, false}, {}};
    std::string out = "kept";
    QCOMPARE(STICKET_BINSTREAM::Write(out, batch), 4UL);
    // A failed batch leaves the caller's string untouched, although its first entry was accepted
    // and keeps a true result.
    QCOMPARE(out, std::string("kept"));
    QVERIFY(batch[0].result);
    QVERIFY(!batch[1].result);
}

void TestBinStream::keyRecords()
{
    STICKET_BINSTREAM::WRITE w;
    int v = 1;
    // The previous key is the signature text "STICKET_1", so one character is shared and "ys/A"
    // follows: size 5 = count byte + 4.
    w.SetParameter("Sys/A", PARAM_INT, &v, -1); // shares "S" with the signature
    QCOMPARE(hex(w.Output().substr(10)), std::string("25 01 79 73 2F 41 41 01"));
    // Clearing the output drops just the bytes; the writer still remembers the last key and index,
    // and the following checks rely on that.
    w.Output().clear();
    w.SetParameter("Sys/A", PARAM_INT, &v, -1); // same key: no key record
    QCOMPARE(hex(w.Output()), std::string("41 01"));
    w.Output().clear();
    w.SetParameter("Sys", PARAM_INT, &v, -1); // a beginning of the previous key: empty suffix
    QCOMPARE(hex(w.Output()), std::string("21 03 41 01"));
    w.Output().clear();
    // Nothing is shared with "Sys", so the full key form is used; a shared form with count 0 would
    // cost a byte more.
    w.SetParameter("Alpha", PARAM_INT, &v, -1);
    QCOMPARE(hex(w.Output()), std::string("05 41 6C 70 68 61 41 01"));

    // A count longer than the previous key takes the whole previous key; 0 takes none.
    const std::string s = signature() + bytesOf({0x03}) + "abc" + bytesOf({0x40, 0x22, 0x7F}) + "d" + bytesOf({0x40})
        + bytesOf({0x22, 0x00}) + "z" + bytesOf({0x40});
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, s.data(), s.size(), false));
    const auto got = settingsOf(list);
    QCOMPARE(got.size(), size_t(3));
    QCOMPARE(got[1].key, std::string("abcd"));
    QCOMPARE(got[2].key, std::string("z"));
}

void TestBinStream::readerAcceptsLongTags()
{
    // A 4-byte tag for a 3-byte key and a 2-byte tag for an index.
    const std::string s = signature() + bytesOf({0x18, 0, 0, 3}) + "abc" + bytesOf({0xB0, 0x03}) + bytesOf({0x41, 0x07});
    SETMULTIPAR_LIST list(true);
    QVERIFY(STICKET_BINSTREAM::Read(list, s.data(), s.size(), false));
    const auto got = settingsOf(list);
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0].key, std::string("abc"));
    QCOMPARE(got[0].index, 1);
}

void TestBinStream::writerAsTicket()
{
    STICKET_BINSTREAM::WRITE w;
    // The static calls have the shape of a ticket's slots and take the writer as their handle, so
    // code that fills a ticket can fill a stream. The handle is only ever a disguised WRITE here,
    // never a real ticket.
    STICKET *handle = reinterpret_cast<STICKET *>(&w);
    int v = 3;
    QVERIFY(STICKET_BINSTREAM::WRITE::SetParameter(handle, "K", PARAM_INT, &v, -1));
    QVERIFY(!STICKET_BINSTREAM::WRITE::SetParameter(nullptr, "K", PARAM_INT, &v, -1));
    SETMULTIPAR batch[3] = {{"K", PARAM_INT, &v, -1, false}, {"L", PARAM_POINTER, &v, -1, true}, {}};
    // One refused entry makes the whole call answer false, yet the entry before it is accepted, so
    // callers have to look at each result.
    QVERIFY(!STICKET_BINSTREAM::WRITE::SetMultiParameter(handle, batch));
    QVERIFY(batch[0].result);
    QVERIFY(!batch[1].result);
    SETMULTIPAR none[1] = {{}};
    // A batch without entries answers false here, unlike the string form of Write, which gives
    // code 0 for it.
    QVERIFY(!STICKET_BINSTREAM::WRITE::SetMultiParameter(handle, none));
}

void TestBinStream::ticketRoundTrip()
{
    const STICKET_ACCESS *src = STICKET::Create(nullptr);
    const int i = 70000;
    const double d = 1.25;
    // The zero byte in the middle shows that binary values go by their length and do not stop at a
    // terminator.
    const BIN_STRING bin{"a\0b", 3};
    // 2^40 is too large for an int but exact as a double, so it is accepted and asked for as a
    // double after the trip.
    const long long big = 1LL << 40;
    src->SetParameter(src->handle, "A/Int", PARAM_INT, &i, -1);
    src->SetParameter(src->handle, "A/Double", PARAM_DOUBLE, &d, -1);
    src->SetParameter(src->handle, "A/Text", PARAM_STRING, "hello", -1);
    src->SetParameter(src->handle, "A/Bin", PARAM_BINSTR, &bin, -1);
    src->SetParameter(src->handle, "A/Long", PARAM_LONGLONG, &big, -1);
    for (int k = 0; k < 3; ++k)
        src->SetParameter(src->handle, "B/Vec", PARAM_INT, &k, -2);
    std::string out;
    // More than 10 bytes means that settings follow the signature.
    QVERIFY(STICKET_BINSTREAM::Write(out, src) > 10);
    QCOMPARE(MTICKET_BINSTREAM::Detect(out.data(), out.size()), int(MTICKET_BINSTREAM::eDetectSTicket));

    const STICKET_ACCESS *dst = STICKET::Create(nullptr);
    QVERIFY(STICKET_BINSTREAM::Read(dst, out.data(), out.size(), true));
    int gi = 0;
    double gd = 0;
    const char *gt = nullptr;
    BIN_STRING gb{nullptr, 0};
    int count = 0;
    QVERIFY(dst->GetParameter(dst->handle, "A/Int", PARAM_INT, &gi, -1));
    QCOMPARE(gi, 70000);
    QVERIFY(dst->GetParameter(dst->handle, "A/Double", PARAM_DOUBLE, &gd, -1));
    QCOMPARE(gd, 1.25);
    QVERIFY(dst->GetParameter(dst->handle, "A/Text", PARAM_STRING, &gt, -1));
    QCOMPARE(std::string(gt), std::string("hello"));
    QVERIFY(dst->GetParameter(dst->handle, "A/Bin", PARAM_BINSTR, &gb, -1));
    QCOMPARE(std::string(gb.data, gb.length), std::string("a\0b", 3));
    // A 64-bit value arrives as the number it is.
    QVERIFY(dst->GetParameter(dst->handle, "A/Long", PARAM_DOUBLE, &gd, -1));
    QCOMPARE(gd, 1099511627776.0);
    QVERIFY(dst->GetParameter(dst->handle, "B/Vec", PARAM_VECTOR_SIZE, &count, -1));
    QCOMPARE(count, 3);
    STICKET::Destroy(src);
    STICKET::Destroy(dst);
}

void TestBinStream::fileForms()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("t.bin").toStdString();
    Example ex;
    QVERIFY(STICKET_BINSTREAM::Write(path.c_str(), ex.batch));
    FILE *f = std::fopen(path.c_str(), "rb");
    QVERIFY(f);
    // Larger than the 92 bytes expected, so extra bytes in the file would show up in the
    // comparison.
    char buf[200];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    QCOMPARE(hex(std::string(buf, n)), hex(exampleBytes()));

    const STICKET_ACCESS *t = STICKET::Create(nullptr);
    QVERIFY(STICKET_BINSTREAM::Read(t, path.c_str()));
    int status = 0;
    QVERIFY(t->GetParameter(t->handle, "Job/Identification/Status", PARAM_INT, &status, -1));
    QCOMPARE(status, 5);

    // Empty or foreign files answer true and change nothing; a missing file answers false.
    const std::string empty = dir.filePath("empty.bin").toStdString();
    const std::string foreign = dir.filePath("foreign.bin").toStdString();
    std::fclose(std::fopen(empty.c_str(), "wb"));
    f = std::fopen(foreign.c_str(), "wb");
    std::fputs("not a stream", f);
    std::fclose(f);
    int size = 0;
    t->Operation(t->handle, STICKET_OP_GET_SIZE, &size);
    // The size after one good read is the reference: the two reads below succeed without adding or
    // removing anything.
    const int before = size;
    QVERIFY(STICKET_BINSTREAM::Read(t, empty.c_str()));
    QVERIFY(STICKET_BINSTREAM::Read(t, foreign.c_str()));
    t->Operation(t->handle, STICKET_OP_GET_SIZE, &size);
    QCOMPARE(size, before);
    // The folder "missing" is never created, so opening fails for the read here and for the write
    // below.
    QVERIFY(!STICKET_BINSTREAM::Read(t, dir.filePath("missing/x.bin").toStdString().c_str()));

    // An empty batch writes an empty file; an unwritable path answers false.
    SETMULTIPAR none[1] = {{}};
    QVERIFY(STICKET_BINSTREAM::Write(empty.c_str(), none));
    QVERIFY(!STICKET_BINSTREAM::Write(dir.filePath("missing/x.bin").toStdString().c_str(), ex.batch));
    QVERIFY(STICKET_BINSTREAM::Write(dir.filePath("ticket.bin").toStdString().c_str(), t));
    STICKET::Destroy(t);
}

void TestBinStream::detect()
{
    QCOMPARE(MTICKET_BINSTREAM::Detect(nullptr, 20), 0);
    // The multi-ticket signature is nine plain characters with no length byte in front, so nine
    // bytes are enough; the single-ticket one needs ten.
    QCOMPARE(MTICKET_BINSTREAM::Detect("MTICKET_1", 9), 2);
    QCOMPARE(MTICKET_BINSTREAM::Detect("MTICKET_", 8), 0);
    const std::string sig = signature();
    QCOMPARE(MTICKET_BINSTREAM::Detect(sig.data(), 10), 1);
    QCOMPARE(MTICKET_BINSTREAM::Detect(sig.data(), 9), 0);
    // Right letters and right length, but without the leading 0x09 this is no single-ticket
    // stream.
    QCOMPARE(MTICKET_BINSTREAM::Detect("STICKET_1x", 10), 0);
}

void TestBinStream::multiWriter()
{
    MTICKET_BINSTREAM::Write w(64);
    // An empty payload adds no record, and without records not even the signature is written;
    // GetAndClear still replaces the old content of the target.
    w.PutSetMultipar(3, 7, std::string());
    std::string out = "old";
    w.GetAndClear(out);
    QVERIFY(out.empty());

    w.PutVoidOperation(3, 7, MTICKET_OP_DELETE);
    w.PutVoidOperation(-1, 0x01020304, STICKET_OP_CLEAR);
    w.GetAndClear(out);
    // Each record has a 16-byte header of four big-endian integers: type, id, operation and
    // payload size. Type -1 becomes FF FF FF FF, and the signature stands once, before the first
    // record.
    QCOMPARE(hex(out), hex(std::string("MTICKET_1") + bytesOf({0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 106, 0, 0, 0, 0})
                           + bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 2, 0, 0, 0, 0})));
    w.PutVoidOperation(1, 1, MTICKET_OP_CREATE_NOTIF);
    w.GetAndClear(out);
    // 25 = 9 + 16: after GetAndClear the writer starts a new stream, signature included.
    QCOMPARE(out.size(), size_t(25));
    QCOMPARE(out.substr(0, 9), std::string("MTICKET_1"));

    const char *keys[] = {"Workflow/Name", "Job/*", nullptr};
    w.PutPartialTableOperation(2, 4, MTICKET_OP_CREATE_CLEAR, keys);
    w.PutPartialTableOperation(2, 5, STICKET_OP_SET_PARTIAL, nullptr);
    Example ex;
    w.PutSetMultipar(3, 9, ex.batch);
    SETMULTIPAR refused[2] = {{"K", PARAM_POINTER, &ex, -1, true}, {}};
    // A batch in which every entry is refused leaves no header behind; the size below counts three
    // records, not four.
    w.PutSetMultipar(3, 10, refused);
    QVERIFY(!refused[0].result);
    w.GetAndClear(out);
    const std::string table = std::string("TICKET_PARTIAL_1") + '\0' + "Workflow/Name" + '\0' + "Job/*" + '\0';
    const std::string nullTable = std::string("TICKET_PARTIAL_1") + '\0';
    // The key table is the marker and each key, all zero-terminated: 17 + 14 + 6 = 37 bytes. A
    // null table is the marker alone, 17 bytes. With three headers and the batch this makes 9 + 48
    // + 37 + 17 + 92 = 203.
    QCOMPARE(out.size(), size_t(9 + 16 + table.size() + 16 + nullTable.size() + 16 + 92));
    QCOMPARE(out.substr(9 + 16, table.size()), table);
    QCOMPARE(out.substr(out.size() - 92), exampleBytes());
}

void TestBinStream::multiReader()
{
    MTICKET_BINSTREAM::Write w;
    Example ex;
    const char *keys[] = {"Workflow/Name", nullptr};
    w.PutSetMultipar(3, 9, ex.batch);
    w.PutPartialTableOperation(2, 4, MTICKET_OP_CREATE_CLEAR, keys);
    w.PutVoidOperation(3, 9, MTICKET_OP_DELETE);
    std::string out;
    w.GetAndClear(out);

    MTICKET_BINSTREAM::Read r(out.data(), out.size(), true);
    int type = 0, id = 0;
    TICKET_OP op = 0;
    const char *const *got = nullptr;
    SETMULTIPAR_LIST list(true);
    QVERIFY(!list.Table(false));
    // The payload belongs to the header parsed last, so ParseOperation has to come first; before
    // that the payload calls answer 2.
    QCOMPARE(r.GetPartialTable(got), 2); // no payload yet
    QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketOK);
    QCOMPARE(type, 3);
    QCOMPARE(id, 9);
    QCOMPARE(op, int(TICKET_OP_SET_MULTIPAR));
    // A leftover entry, to show that GetSetMultipar empties the list before filling it: the size
    // must be 6, not 7.
    list.xSetParameter("stale", PARAM_NONE, nullptr, -1);
    QCOMPARE(r.GetSetMultipar(list), 0);
    QCOMPARE(list.Size(), 6);
    QCOMPARE(list.Table(false)[2].index, -1); // the reader's replace flag
    QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketOK);
    QCOMPARE(op, int(MTICKET_OP_CREATE_CLEAR));
    QCOMPARE(r.GetPartialTable(got), 0);
    QVERIFY(got);
    QCOMPARE(std::string(got[0]), std::string("Workflow/Name"));
    QVERIFY(!got[1]);
    QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketOK);
    QCOMPARE(op, int(MTICKET_OP_DELETE));
    // An empty payload is no error for either payload call: the key table comes back null and the
    // list is emptied.
    QCOMPARE(r.GetPartialTable(got), 0); // empty payload
    QVERIFY(!got);
    QCOMPARE(r.GetSetMultipar(list), 0);
    QCOMPARE(list.Size(), 0);
    // The end is reported as a result of its own, and type and id are set to -1, so values of the
    // last record cannot be mistaken for new ones.
    QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketEOF);
    QCOMPARE(type, -1);
    QCOMPARE(id, -1);
}

void TestBinStream::multiReaderErrors()
{
    int type = 0, id = 0;
    TICKET_OP op = 0;
    {
        // A signature with no records is a valid, finished stream.
        MTICKET_BINSTREAM::Read r("MTICKET_1", 9, false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketEOF);
    }
    // Codes the reader does not accept as an operation: even with a complete header the record is
    // an error, the code is reset and no payload can be fetched.
    for (int code : {99, 103, 1, 104}) {
        const std::string s = std::string("MTICKET_1") + bytesOf({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, code, 0, 0, 0, 0});
        MTICKET_BINSTREAM::Read r(s.data(), s.size(), false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketError);
        QCOMPARE(op, int(TICKET_OP_NONE));
        const char *const *keys = nullptr;
        QCOMPARE(r.GetPartialTable(keys), 2);
    }
    {
        // The header promises five payload bytes but three follow.
        const std::string s = std::string("MTICKET_1") + bytesOf({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5}) + "abc";
        MTICKET_BINSTREAM::Read r(s.data(), s.size(), false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketError);
    }
    {
        // The header stops after six of its 16 bytes. The error uses up the rest, so the next call
        // reports the end and a read loop cannot hang on the same bytes.
        const std::string s = std::string("MTICKET_1") + bytesOf({0, 0, 0, 3, 0, 0});
        MTICKET_BINSTREAM::Read r(s.data(), s.size(), false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketError);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketEOF);
    }
    {
        // A single-ticket stream given to the multi-ticket reader is an error, not an empty
        // stream.
        const std::string s = signature();
        MTICKET_BINSTREAM::Read r(s.data(), s.size(), false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketError);
    }
    {
        // A broken single-ticket payload.
        const std::string payload = bytesOf({0x41, 0x05});
        const std::string s = std::string("MTICKET_1") + bytesOf({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 98, 0, 0, 0, 2}) + payload;
        MTICKET_BINSTREAM::Read r(s.data(), s.size(), false);
        QCOMPARE(r.ParseOperation(type, id, op), MTICKET_BINSTREAM::eGetTicketOK);
        SETMULTIPAR_LIST list(true);
        QCOMPARE(r.GetSetMultipar(list), 2);
    }
}

void TestBinStream::partialTables()
{
    // Wraps a payload in one record with code 105 and reads it back. The bytes and the reader
    // belong to the caller, so the keys can be checked after the return; the reader must be
    // deleted before the next call overwrites the bytes.
    auto readTable = [](const std::string &payload, const char *const *&keys, MTICKET_BINSTREAM::Read *&holder,
                        std::string &storage) {
        storage = std::string("MTICKET_1") + bytesOf({0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 105})
            + bytesOf({0, 0, 0, static_cast<int>(payload.size())}) + payload;
        holder = new MTICKET_BINSTREAM::Read(storage.data(), storage.size(), false);
        int t, i;
        TICKET_OP op;
        holder->ParseOperation(t, i, op);
        return holder->GetPartialTable(keys);
    };
    const char *const *keys = nullptr;
    MTICKET_BINSTREAM::Read *r = nullptr;
    std::string storage;
    QCOMPARE(readTable(std::string("TICKET_PARTIAL_1") + '\0' + "Workflow/Name" + '\0', keys, r, storage), 0);
    QVERIFY(keys && std::string(keys[0]) == "Workflow/Name" && !keys[1]);
    delete r;
    // "tail" has no terminating zero and is left out of the table, without failing the call.
    QCOMPARE(readTable(std::string("TICKET_PARTIAL_1") + '\0' + "A" + '\0' + "tail", keys, r, storage), 0);
    QVERIFY(keys && std::string(keys[0]) == "A" && !keys[1]);
    delete r;
    // The marker alone gives success with a null table, the form the writer uses for a null key
    // list.
    QCOMPARE(readTable(std::string("TICKET_PARTIAL_1") + '\0', keys, r, storage), 0);
    QVERIFY(!keys);
    delete r;
    QCOMPARE(readTable(std::string("TICKET_PARTIAL_2") + '\0' + "A" + '\0', keys, r, storage), 2);
    QVERIFY(!keys);
    delete r;
    // The marker counts only with its terminating zero; the bare 16 characters are refused like
    // the wrong marker before.
    QCOMPARE(readTable(std::string("TICKET_PARTIAL_1"), keys, r, storage), 2);
    delete r;
}

// No application object is created, as nothing here needs an event loop. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_APPLESS_MAIN(TestBinStream)
#include "tst_binstream.moc"
