// Streams, file specs, records and the tag dictionary of the RIP client.
#include "proofing/ripclient/dictionary.h"
#include "proofing/ripclient/filespec.h"
#include "proofing/ripclient/riprecords.h"
#include "proofing/ripclient/streams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <cstring>

namespace {
// The saved text holds the tags in list order, so comparing two of these strings checks names,
// types, values and order in one step.
std::string saved(const CDictionary &d)
{
    CMemoryStream s;
    d.Save(s);
    return s.ToString();
}

// Saves the dictionary and cuts off the head and the closing line, leaving the lines of its tags.
// The size test keeps the unsigned subtraction in the last line from wrapping. Text with another
// head comes back whole behind "<malformed>", so the comparison in the test fails and prints what
// was there.
std::string entries(const CDictionary &d)
{
    const std::string text = saved(d);
    const std::string head = "<?xml version=\"1.0\"?>\n<begin>\n";
    const std::string tail = "</begin>\n";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + tail.size())
        return "<malformed>" + text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// Puts the text into a stream, goes back to its start and loads from there. The result of Load is
// dropped, because several callers pass text whose load stops early and look at what was kept;
// tests that need the result call Load themselves.
void loadText(CDictionary &d, const std::string &text)
{
    CMemoryStream s;
    s.WriteString(text.c_str());
    s.Rewind();
    d.Load(s);
}

// The "<missing>" text keeps a file that cannot be opened apart from one that is empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

std::string wrap(const std::string &body)
{
    return "<?xml version=\"1.0\"?>\n<begin>\n" + body + "</begin>\n";
}

// Builds a record with values in the plain fields and in the lists, for the round trip and for the
// shortened record. Neighbouring fields hold different values, so a field read out of order shows
// up as a difference.
QueueInfo sampleQueueInfo()
{
    QueueInfo q;
    CopyBounded(q.queueName, sizeof q.queueName, "Proof Queue");
    q.optionFlags = 0x2B;
    // Needs more than one byte, unlike code2 below: queueInfoWithoutFullCodes relies on 0x1234
    // coming back as 0x34 when just the low byte is there, while 7 stays 7.
    q.code1 = 0x1234;
    q.code2 = 7;
    q.real1 = 1.25f;
    q.real2 = -3.5f;
    TMedia m;
    CopyBounded(m.name, sizeof m.name, "A4 Glossy");
    m.flag1 = 1;
    m.reals[5] = 842.0f;
    // Two media against one tray, so that swapped list counts would be noticed.
    q.media = {m, m};
    TTray t;
    CopyBounded(t.name, sizeof t.name, "Roll");
    t.flag = 1;
    t.reals[1] = 2.0f;
    q.trays = {t};
    q.number1 = -5;
    q.number2 = 9;
    q.secondFlags[0] = true;
    q.secondFlags[2] = true;
    q.flag7 = true;
    q.names = {"first", "second"};
    q.code3 = 0xDEADBEEF;
    q.longText = std::string(3000, 'x');
    QueueInfoEntry e;
    CopyBounded(e.name, sizeof e.name, "entry");
    e.values[0] = -2;
    e.values[2] = 300;
    e.code = 200;
    e.real2 = 0.75f;
    e.flag = true;
    q.entries = {e};
    q.byte1 = 3;
    q.reals3to6[3] = 6.5f;
    q.byte2 = 255;
    q.real7 = 7.0f;
    q.flag8 = true;
    CopyBounded(q.shortText, sizeof q.shortText, "short");
    return q;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the rows for the
// slot of the same name without it. A failing QCOMPARE or QVERIFY returns from the function it
// stands in, so clean-up that must happen has to come before the checks.
class TestRipData : public QObject
{
    Q_OBJECT
private slots:
    void typedValuesRoundTrip();
    void encodingsAreLittleEndianAndTerminated();
    void readPastEndThrows();
    void getBytesReportsEndOfData();
    void fixedFieldKeepsItsTerminator();
    void fileStreamEndAndError();
    void flateDecodes();
    void flateOutputIsBounded();
    void uniqueNames();
    void applicationDirectory();

    void realIsShortened_data();
    void realIsShortened();
    void unsignedSavedAsNegativeReadsBack();
    void settingAgainMovesToEnd();
    void textFormOfEveryKind();
    void loadReadsWhatSaveWrites();
    void getterResults();
    void removeArrayRemovesElements();
    void loadEdgeCases_data();
    void loadEdgeCases();
    void deepNestingIsBounded();
    void hostileShapesAreRefused_data();
    void hostileShapesAreRefused();
    void longTextReadsInOnePass();
    void longArrayRunSavesWithoutRecursion();
    void saveToFile();
    void saveLeavesNoTemporary();
    void createdFileIsWrittenThroughItsDescriptor();

    void queueInfoRoundTrip();
    void queueInfoWithoutFullCodes();
    void hostileCountsFailFast_data();
    void hostileCountsFailFast();
    void driverInfoReads();
    void colorInfoReads();
    void currentMediaReplyForm();
};

// The stream stores bare values without type marks, so the reads must follow the writes in the
// same order and with the same widths.
void TestRipData::typedValuesRoundTrip()
{
    CMemoryStream s;
    s << true << false;
    s.WriteByte(0xAB);
    s.WriteInt16A(-12345);
    // Above 32767, so it needs the unsigned reading: the same 16 bits taken as signed would give
    // -11215.
    s.WriteInt16B(54321);
    s.WriteInt32(-7);
    s.WriteUInt32(4000000000u);
    s.WriteReal32(3.25f);
    s.WriteCString("text");
    s.WriteCString("");
    s.Rewind();
    // Both start with the opposite of what was written, so a read that leaves its target alone is
    // caught.
    bool a = false, b = true;
    s >> a >> b;
    QVERIFY(a);
    QVERIFY(!b);
    QCOMPARE(s.ReadByte(), std::uint8_t(0xAB));
    QCOMPARE(s.ReadInt16A(), std::int16_t(-12345));
    QCOMPARE(s.ReadInt16B(), std::uint16_t(54321));
    QCOMPARE(s.ReadInt32(), -7);
    QCOMPARE(s.ReadUInt32(), 4000000000u);
    QCOMPARE(s.ReadReal32(), 3.25f);
    String t;
    s.ReadCString(t);
    QCOMPARE(QByteArray(t.c_str()), QByteArray("text"));
    s.ReadCString(t);
    QVERIFY(t.IsEmpty());
    // Nothing left over means that each read took as many bytes as its write had put in.
    QCOMPARE(s.BytesLeft(), 0);
}

void TestRipData::encodingsAreLittleEndianAndTerminated()
{
    CMemoryStream s;
    s.WriteUInt32(0x01020304);
    s.WriteCString("ab");
    s << true;
    // Four bytes of number with the lowest first, two letters, their terminator and one byte for
    // the flag make 8. The length is passed because of the zero byte inside, and the literal is
    // split because "ab" would otherwise be read as further hex digits of \x01.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.Data()), int(s.GetLength())),
             QByteArray("\x04\x03\x02\x01" "ab\0\x01", 8));
}

void TestRipData::readPastEndThrows()
{
    CMemoryStream s;
    s.WriteByte(1);
    s.WriteByte(2);
    s.Rewind();
    // Two bytes are there and four are needed: the typed read throws instead of returning a number
    // made from half the data.
    QVERIFY_THROWS_EXCEPTION(CStreamError, s.ReadUInt32());
    CMemoryStream text;
    text.WriteString("no terminator");
    text.Rewind();
    String out;
    QVERIFY_THROWS_EXCEPTION(CStreamError, text.ReadCString(out));
}

// The count goes in as the bytes wanted and comes out as the bytes delivered. Six bytes asked for
// in fours give 4 with no error, then 2 together with the end code, then 0 with the end code. A
// caller must therefore use the delivered bytes before it acts on the result, or it loses the last
// ones.
void TestRipData::getBytesReportsEndOfData()
{
    CMemoryStream s;
    s.WriteString("abcdef");
    s.Rewind();
    char buffer[4];
    std::int32_t n = 4;
    QCOMPARE(s.GetBytes(buffer, n), int(kStreamNoErr));
    QCOMPARE(n, 4);
    n = 4;
    QCOMPARE(s.GetBytes(buffer, n), int(kStreamEOFErr));
    QCOMPARE(n, 2);
    n = 4;
    QCOMPARE(s.GetBytes(buffer, n), int(kStreamEOFErr));
    QCOMPARE(n, 0);
}

// Five bytes of field take four characters and the terminator. The rest of the long text is still
// consumed up to its own terminator; otherwise the next read would start at "456789" instead of
// "next".
void TestRipData::fixedFieldKeepsItsTerminator()
{
    CMemoryStream s;
    s.WriteCString("0123456789");
    s.WriteCString("next");
    s.Rewind();
    char field[5];
    s.ReadCString(field, sizeof field);
    QCOMPARE(QByteArray(field), QByteArray("0123"));
    String next;
    s.ReadCString(next);
    QCOMPARE(QByteArray(next.c_str()), QByteArray("next"));
}

void TestRipData::fileStreamEndAndError()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(10, 'z'));
    // Closing writes out what QFile still buffers, so the stream below finds all ten bytes.
    f.close();
    CFileSpec spec;
    QCOMPARE(spec.Make(path.toStdString()), 0);
    CFileStream in(spec, 1, 5120);
    QVERIFY(in.IsOpen());
    char buffer[8];
    std::int32_t n = 8;
    QCOMPARE(in.GetBytes(buffer, n), 0);
    n = 8;
    // Ten bytes read in eights: the second call has 2 left and reports them along with the end.
    QCOMPARE(in.GetBytes(buffer, n), int(kStreamEOFErr));
    QCOMPARE(n, 2);

    // A folder opens but cannot be read: an error, not the end of a file.
    CFileSpec folder;
    QCOMPARE(folder.Make(dir.path().toStdString()), 0);
    CFileStream bad(folder, 1, 5120);
    n = 8;
    const int rc = bad.GetBytes(buffer, n);
    // The caller must be able to tell a failed read from a finished file, so neither the success
    // code nor the end code will do here.
    QVERIFY(rc != kStreamNoErr && rc != kStreamEOFErr);
    QCOMPARE(n, 0);
}

void TestRipData::flateDecodes()
{
    const QByteArray plain = QByteArray("colour settings ").repeated(5000);
    // The worst-case size for the buffer. compress() replaces it with the size really used, and
    // the array is cut to that afterwards so that no filler follows the compressed data.
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray packed(int(size), '\0');
    QCOMPARE(compress(reinterpret_cast<Bytef *>(packed.data()), &size,
                      reinterpret_cast<const Bytef *>(plain.constData()), uLong(plain.size())), Z_OK);
    packed.resize(int(size));
    CMemoryStream source;
    source.WriteBlock(packed.constData(), std::size_t(packed.size()));
    source.Rewind();
    CFlateFileStream flate(source, 1, 0);
    QByteArray out;
    char block[1000];
    for (;;) {
        std::int32_t n = sizeof block;
        const int rc = flate.GetBytes(block, n);
        // Appended before the result is looked at, since the call that reports the end may still
        // deliver bytes. The loop also stops on an error; the comparison below then fails on the
        // missing part.
        out.append(block, n);
        if (rc != kStreamNoErr)
            break;
    }
    QCOMPARE(out, plain);

    // Cut-off compressed data is an error, not a short success.
    CMemoryStream cut;
    cut.WriteBlock(packed.constData(), std::size_t(packed.size() / 2));
    cut.Rewind();
    CFlateFileStream broken(cut, 1, 0);
    // Room for the whole plain text, asked for in one call, so the decoder has to run into the
    // cut.
    std::vector<char> all(std::size_t(plain.size()));
    std::int32_t n = std::int32_t(all.size());
    QCOMPARE(broken.GetBytes(all.data(), n), int(kStreamIOErr));
}

// A small compressed source can grow to a great size, so the stream takes a bound on its output,
// here 1 MiB against 4 MiB of zeros. Passing it throws, which keeps it apart from the normal end
// of the data.
void TestRipData::flateOutputIsBounded()
{
    const QByteArray plain(4 * 1024 * 1024, '\0');
    const QByteArray packed = qCompress(plain).mid(4); // zlib data after Qt's size prefix
    CMemoryStream source;
    source.WriteBlock(packed.constData(), std::size_t(packed.size()));
    source.Rewind();
    CFlateFileStream flate(source, 1, 0, 1024 * 1024);
    std::vector<char> block(65536);
    bool threw = false;
    try {
        // Blocks of 64 KiB reach the 1 MiB bound after 16 rounds. Without a bound the data would
        // end after 64 rounds and leave threw false, so the loop finishes either way.
        for (int i = 0; i < 100; ++i) {
            std::int32_t n = std::int32_t(block.size());
            if (flate.GetBytes(block.data(), n) != kStreamNoErr)
                break;
        }
    } catch (const CStreamError &) {
        threw = true;
    }
    QVERIFY(threw);
}

// MakeUnique picks a free name and Create makes the file. The next number comes up because the
// file before it exists: "Job.pdf", then "Job 1.pdf", then "Job 2.pdf". Without the Create calls
// in between, the same name would be free again.
void TestRipData::uniqueNames()
{
    QTemporaryDir dir;
    CFileSpec folder;
    QCOMPARE(folder.Make(dir.path().toStdString()), 0);
    CFileSpec a;
    QCOMPARE(a.MakeUnique(folder, "Job", "pdf"), 0);
    QCOMPARE(QString::fromStdString(a.FileTitle()), QString("Job.pdf"));
    QCOMPARE(a.Create(), 0);
    // Create refuses a file that is already there, so a name taken between choosing and creating
    // is reported and not overwritten.
    QCOMPARE(a.Create(), int(kStreamDuplicateName));
    CFileSpec b;
    QCOMPARE(b.MakeUnique(folder, "Job", "pdf"), 0);
    QCOMPARE(QString::fromStdString(b.GetPOSIXName()), QString("Job 1.pdf"));
    QCOMPARE(b.Create(), 0);
    CFileSpec c;
    QCOMPARE(c.MakeUnique(folder, "Job", "pdf"), 0);
    QCOMPARE(QString::fromStdString(c.FileTitle()), QString("Job 2.pdf"));
    CFileSpec bad;
    // A title that would lead out of the folder is refused, and so is an empty one.
    QVERIFY(bad.MakeUnique(folder, "../Job", "pdf") != 0);
    QVERIFY(bad.MakeUnique(folder, "", "pdf") != 0);
    CFileSpec missing;
    QCOMPARE(missing.Make(dir.filePath("nothing").toStdString()), int(kStreamFileNotFound));
}

void TestRipData::applicationDirectory()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    // Neither "deep" nor "data" exists yet, so the call has to create every level of the path and
    // not just the last.
    qputenv("XDG_DATA_HOME", dir.filePath("deep/data").toUtf8());
    CFileSpec app;
    const int rc = app.MakeApplicationDirectory();
    // Put back before the first check, because a failing check would leave the function with the
    // changed variable in place for the tests that follow.
    qputenv("XDG_DATA_HOME", old);
    QCOMPARE(rc, 0);
    QCOMPARE(QString::fromStdString(app.GetPOSIXPath()), dir.filePath("deep/data/RipQueueClient"));
    QVERIFY(QFileInfo(dir.filePath("deep/data/RipQueueClient")).isDir());
}

void TestRipData::realIsShortened_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << 0.5f << "0.5";
    QTest::newRow("three") << 3.0f << "3";
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("one and a half") << 1.5f << "1.5";
    QTest::newRow("negative") << -2.25f << "-2.25";
    // The zero of the whole part has to stay: dropping trailing zeros without regard to the
    // decimal point would turn 10 into 1.
    QTest::newRow("ten") << 10.0f << "10";
}

void TestRipData::realIsShortened()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    CDictionary d;
    d.Set("R", value);
    QCOMPARE(QString::fromStdString(entries(d)), QString("<R Type=\"Real\">%1</R>\n").arg(text));
    CDictionary back;
    loadText(back, saved(d));
    // A value that none of the rows uses, so a getter that leaves it alone cannot pass.
    float read = -99;
    QCOMPARE(back.Get("R", read), 0);
    QCOMPARE(read, value);
}

// 4294967295 has all 32 bits set, which written as a signed number is -1. Loading turns the -1
// back into the same bits, so the value survives although its text looks negative.
void TestRipData::unsignedSavedAsNegativeReadsBack()
{
    CDictionary d;
    d.Set("U", 4294967295u);
    QCOMPARE(QString::fromStdString(entries(d)), QString("<U Type=\"UInt\">-1</U>\n"));
    CDictionary back;
    loadText(back, saved(d));
    std::uint32_t value = 0;
    QCOMPARE(back.Get("U", value), 0);
    QCOMPARE(value, 4294967295u);
}

// Setting a name that exists removes the old tag and appends the new one: Name, Status becomes
// Status, Name, and the count stays 2. A position used with TagAt may therefore mean another tag
// after a Set.
void TestRipData::settingAgainMovesToEnd()
{
    CDictionary d;
    d.Set("Name", "first");
    d.Set("Status", "Done");
    d.Set("Name", "second");
    QCOMPARE(d.Count(), 2);
    QCOMPARE(QByteArray(d.TagAt(0)->mName.c_str()), QByteArray("Status"));
    QCOMPARE(QByteArray(d.TagAt(1)->mName.c_str()), QByteArray("Name"));
    String name;
    QCOMPARE(d.Get("Name", name), 0);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("second"));
}

void TestRipData::textFormOfEveryKind()
{
    CDictionary nested;
    nested.Set("Result", true);
    CDictionary d;
    // Markup characters in a string are written as they are, without escapes, so the saved text is
    // not general XML.
    d.Set("S", "a <b> & c");
    d.Set("I", std::int32_t(-42));
    d.Set("B", false);
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    d.Set("X", 3, bytes);
    d.Set("D", &nested);
    // The array holds no elements of its own: it claims the next two tags of the list, here L0 and
    // L1, and Save writes them between its opening and closing text. Their types need not match
    // the array's type, as the string in L1 shows.
    d.SetEmptyArray("L", "ArrayOfInt", 2);
    d.Set("L0", std::int32_t(1));
    d.Set("L1", "two");
    QCOMPARE(QString::fromStdString(saved(d)),
             QString("<?xml version=\"1.0\"?>\n<begin>\n"
                     "<S Type=\"String\">a <b> & c</S>\n"
                     "<I Type=\"Int\">-42</I>\n"
                     "<B Type=\"Boolean\">false</B>\n"
                     "<X Type=\"Binary\" Length=\"3\">00ab7f</X>\n"
                     "<D Type=\"Dictionary\">\n<Result Type=\"Boolean\">true</Result>\n</D>\n"
                     "<L Type=\"ArrayOfInt\" Length=\"2\"><L0 Type=\"Int\">1</L0>\n<L1 Type=\"String\">two</L1>\n</L>\n"
                     "</begin>\n"));
}

void TestRipData::loadReadsWhatSaveWrites()
{
    CDictionary nested;
    nested.Set("Result", false);
    nested.Set("Depth", std::int32_t(2));
    CDictionary d;
    d.Set("Name", "Job One");
    d.Set("Status", "Printed");
    const unsigned char bytes[] = {1, 2, 0xFE};
    d.Set("Blob", 3, bytes);
    d.Set("ColorCertification", &nested);
    d.SetEmptyArray("Pages", "Array", 2);
    d.Set("Pages0", 1.5f);
    d.Set("Pages1", "last");
    const std::string text = saved(d);
    CDictionary back;
    loadText(back, text);
    // Equal text after a second save covers all tags at once; the getters below then check that
    // values have the right type in memory too.
    QCOMPARE(QString::fromStdString(saved(back)), QString::fromStdString(text));
    CDictionary *cert = nullptr;
    QCOMPARE(back.GetRef("ColorCertification", cert), 0);
    // Starts as true because the stored value is false.
    bool result = true;
    QCOMPARE(cert->Get("Result", result), 0);
    QVERIFY(!result);
    std::vector<std::uint8_t> blob;
    QCOMPARE(back.Get("Blob", blob), 0);
    QCOMPARE(blob, std::vector<std::uint8_t>({1, 2, 0xFE}));
}

// The getters answer 0 for a hit, 1 when no tag has the name and 2 when the tag is of another
// kind. On 1 and 2 the caller's variable keeps its value, so a default set beforehand stays in
// force.
void TestRipData::getterResults()
{
    CDictionary d;
    d.Set("S", "text");
    d.Set("B", true);
    CDictionary *ref = nullptr;
    QCOMPARE(d.GetRef("S", ref), 2);
    QCOMPARE(d.GetRef("missing", ref), 1);
    QVERIFY(!ref);
    bool flag = false;
    QCOMPARE(d.Get("S", flag), 2);
    QVERIFY(!flag);
    QCOMPARE(d.Get("B", flag), 0);
    QVERIFY(flag);
    String text = "untouched";
    QCOMPARE(d.Get("B", text), 2);
    QCOMPARE(QByteArray(text.c_str()), QByteArray("untouched"));
    QCOMPARE(d.Get("nothing", text), 1);
    QVERIFY(!d.FindTag(nullptr));
    CDictionary copy;
    copy = d;
    QCOMPARE(QString::fromStdString(saved(copy)), QString::fromStdString(saved(d)));
}

void TestRipData::removeArrayRemovesElements()
{
    CDictionary d;
    d.Set("Before", "x");
    d.SetEmptyArray("A", "Array", 2);
    d.Set("A0", "zero");
    d.Set("A1", "one");
    d.Set("After", "y");
    // The elements follow the array in the same list, so they go with it: of Before, A, A0, A1,
    // After, the first and last remain. Left behind, A0 and A1 would turn into ordinary tags.
    QCOMPARE(d.RemoveTag("A"), 1);
    QCOMPARE(d.Count(), 2);
    QCOMPARE(QByteArray(d.TagAt(1)->mName.c_str()), QByteArray("After"));
    QCOMPARE(d.RemoveTag("A"), -1);
    QCOMPARE(d.RemoveTag(nullptr), -1);
    // A null dictionary adds no tag. The cast picks the overload, which a bare nullptr would not
    // do clearly.
    d.Set("N", static_cast<const CDictionary *>(nullptr));
    QCOMPARE(d.Count(), 2);
}

// Each row gives raw text and the tags expected to survive. A load that stops early keeps the tags
// it had finished, so several rows expect the part before the bad tag.
void TestRipData::loadEdgeCases_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected"); // entries after loading and saving
    // Without the opening line nothing is taken, even though a well-formed tag follows.
    QTest::newRow("no begin") << QByteArray("<?xml?>\n<Name Type=\"String\">x</Name>\n") << QByteArray();
    QTest::newRow("begin beyond 1023 bytes")
        << QByteArray(1100, ' ') + QByteArray(wrap("<A Type=\"Int\">1</A>\n").c_str()) << QByteArray();
    QTest::newRow("tag right after begin")
        << QByteArray("<begin><A Type=\"Int\">1</A>\n</begin>\n") << QByteArray();
    // The B tag is lost although it is well formed: reading does not resume after a type it does
    // not know.
    QTest::newRow("unknown type ends the load")
        << QByteArray(wrap("<A Type=\"Int\">1</A>\n<W Type=\"Weird\">z</W>\n<B Type=\"Int\">2</B>\n").c_str())
        << QByteArray("<A Type=\"Int\">1</A>\n");
    // Strings carry no escapes, so the value ends at the first closing text of its own name, and
    // the "two" after it is not part of any tag.
    QTest::newRow("string cut at its own closing text")
        << QByteArray(wrap("<S Type=\"String\">one</S>two</S>\n").c_str())
        << QByteArray("<S Type=\"String\">one</S>\n");
    QTest::newRow("other boolean text drops only that tag")
        << QByteArray(wrap("<B Type=\"Boolean\">yes</B>\n<C Type=\"Boolean\">TRUE</C>\n").c_str())
        << QByteArray("<C Type=\"Boolean\">true</C>\n");
    // Two bytes are read from four characters: "AB" gives ab, and the blank in " 1" counts as zero
    // and gives 01.
    QTest::newRow("binary upper case and blank")
        << QByteArray(wrap("<X Type=\"Binary\" Length=\"2\">AB 1</X>\n").c_str())
        << QByteArray("<X Type=\"Binary\" Length=\"2\">ab01</X>\n");
    // The announced length is held against the data, so two characters cannot ask for 2000000000
    // bytes.
    QTest::newRow("binary length beyond the data")
        << QByteArray(wrap("<A Type=\"Int\">1</A>\n<X Type=\"Binary\" Length=\"2000000000\">ab</X>\n").c_str())
        << QByteArray("<A Type=\"Int\">1</A>\n");
    QTest::newRow("binary negative length")
        << QByteArray(wrap("<X Type=\"Binary\" Length=\"-5\">ab</X>\n").c_str()) << QByteArray();
    QTest::newRow("array length beyond the data")
        << QByteArray(wrap("<L Type=\"Array\" Length=\"2147483647\"><L0 Type=\"Int\">1</L0>\n</L>\n").c_str())
        << QByteArray();
    QTest::newRow("number value over 1022 bytes")
        << QByteArray(wrap("<A Type=\"Int\">" + std::string(1100, '1') + "</A>\n").c_str()) << QByteArray();
    QTest::newRow("end of data inside a value")
        << QByteArray("<begin>\n<A Type=\"Int\">12") << QByteArray();
    // The bound on number values does not apply to strings, which may be far longer.
    QTest::newRow("long string")
        << QByteArray(wrap("<S Type=\"String\">" + std::string(5000, 's') + "</S>\n").c_str())
        << QByteArray(("<S Type=\"String\">" + std::string(5000, 's') + "</S>\n").c_str());
}

void TestRipData::loadEdgeCases()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    CDictionary d;
    // Shows that a load replaces the old content, also in the rows where nothing is loaded.
    d.Set("Old", "gone after a load");
    loadText(d, std::string(text.constData(), std::size_t(text.size())));
    QCOMPARE(QByteArray(entries(d).c_str()), expected);
}

void TestRipData::deepNestingIsBounded()
{
    std::string body;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i)
        body += "<D Type=\"Dictionary\">\n";
    CDictionary d;
    loadText(d, wrap(body));
    // Loads as deep as the bound allows instead of exhausting the stack.
    int levels = 0;
    // Walks down one dictionary at a time through the same pointer, so counting the levels needs
    // no recursion either.
    CDictionary *at = &d;
    while (at->GetRef("D", at) == 0)
        ++levels;
    QVERIFY(levels > 0);
    QVERIFY(levels < CDictionary::kMaxDepth);
}

void TestRipData::hostileShapesAreRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("tags"); // top-level tags kept (-1: not checked)
    QByteArray arrays;
    for (int i = 0; i < 300000; ++i)
        arrays += "<a Type=\"Array\" Length=\"1\">";
    QTest::newRow("300000 nested arrays") << arrays << false << -1;
    QByteArray mixed;
    // Arrays at even and dictionaries at odd positions, so the depth has to be kept across both
    // kinds.
    for (int i = 0; i < 20000; ++i)
        mixed += i % 2 ? "<d Type=\"Dictionary\">\n" : "<a Type=\"Array\" Length=\"1\">";
    QTest::newRow("arrays and dictionaries nested") << mixed << false << -1;
    QByteArray shallow;
    // Each array has the next one as its single element, and the loop after this closes them from
    // the inside out. Elements live in the same list as their array, so all kMaxDepth - 2 of them
    // count as top-level tags.
    for (int i = 0; i < CDictionary::kMaxDepth - 2; ++i)
        shallow += "<a" + QByteArray::number(i) + " Type=\"Array\" Length=\"1\">";
    for (int i = CDictionary::kMaxDepth - 3; i >= 0; --i)
        shallow += "</a" + QByteArray::number(i) + ">";
    QTest::newRow("arrays within the depth") << shallow << true << CDictionary::kMaxDepth - 2;
    QByteArray many;
    // One more than allowed: the load answers false but keeps the first kMaxTags tags. The row
    // after it, with exactly kMaxTags, must be accepted, which pins the bound from both sides.
    for (int i = 0; i < CDictionary::kMaxTags + 1; ++i)
        many += "<t" + QByteArray::number(i) + " Type=\"Int\">1</t" + QByteArray::number(i) + ">\n";
    QTest::newRow("one tag too many") << many << false << CDictionary::kMaxTags;
    QByteArray enough;
    for (int i = 0; i < CDictionary::kMaxTags; ++i)
        enough += "<t" + QByteArray::number(i) + " Type=\"Int\">1</t" + QByteArray::number(i) + ">\n";
    QTest::newRow("as many tags as allowed") << enough << true << CDictionary::kMaxTags;
    // The 20002 blanks are two bytes for each of the 10001 announced elements, so the row does not
    // depend on the data simply running out.
    QTest::newRow("array longer than the tag bound")
        << QByteArray("<a Type=\"Array\" Length=\"10001\">") + QByteArray(20002, ' ') + "</a>\n" << false << 0;
}

void TestRipData::hostileShapesAreRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(int, tags);
    CMemoryStream s;
    s.WriteString(wrap(body.toStdString()).c_str());
    s.Rewind();
    CDictionary d;
    // The result tells a refused text from a complete one; the count alone could not, since both
    // may leave kMaxTags tags.
    QCOMPARE(d.Load(s), accepted);
    if (tags >= 0)
        QCOMPARE(d.Count(), tags);
    saved(d); // what was kept can still be written
}

void TestRipData::longTextReadsInOnePass()
{
    // Each '>' once made the reader search all that was read before.
    const std::string text(8 * 1024 * 1024, '>');
    CDictionary d;
    CMemoryStream s;
    s.WriteString(wrap("<Status Type=\"String\">" + text + "</Status>\n<Name Type=\"String\">x</Name>\n").c_str());
    s.Rewind();
    QVERIFY(d.Load(s));
    String status;
    QCOMPARE(d.Get("Status", status), 0);
    QVERIFY(status.str() == text);
    String name;
    QCOMPARE(d.Get("Name", name), 0);
    QCOMPARE(QByteArray(name.c_str()), QByteArray("x"));
    // The closing text is still found right after a partial match.
    loadText(d, wrap("<N Type=\"String\">a</N</NN></N>\n"));
    QCOMPARE(d.Get("N", name), 0);
    // The "</N" before the second "<" is a broken match, yet that "<" may start a new one. "</NN>"
    // then fails at its second N, and the following "</N>" ends the value, leaving "a</N</NN>".
    QCOMPARE(QByteArray(name.c_str()), QByteArray("a</N</NN>"));
}

void TestRipData::longArrayRunSavesWithoutRecursion()
{
    // Each array takes the next tag as its element: one long chain.
    CDictionary d;
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        d.SetEmptyArray(("a" + std::to_string(i)).c_str(), "Array", 1);
    d.Set("last", "end");
    const std::string text = entries(d);
    std::string expected;
    for (int i = 0; i < count; ++i)
        expected += "<a" + std::to_string(i) + " Type=\"Array\" Length=\"1\">";
    expected += "<last Type=\"String\">end</last>\n";
    // Closed from the inside out, so a199999 comes first and a0 last. Closing texts are followed
    // by a line break while the opening ones are not.
    for (int i = count - 1; i >= 0; --i)
        expected += "</a" + std::to_string(i) + ">\n";
    QVERIFY(text == expected);
    // An array whose elements run out is closed at the end of the list.
    CDictionary shortOne;
    // Three elements announced and one present: the saved Length stays 3 and the closing text
    // follows the one element.
    shortOne.SetEmptyArray("a", "Array", 3);
    shortOne.Set("a0", std::int32_t(7));
    QCOMPARE(QByteArray(entries(shortOne).c_str()),
             QByteArray("<a Type=\"Array\" Length=\"3\"><a0 Type=\"Int\">7</a0>\n</a>\n"));
}

void TestRipData::saveToFile()
{
    QTemporaryDir dir;
    CFileSpec file;
    // The result is not checked because the file does not exist yet, which Make reports; the spec
    // still names the path for Save.
    file.Make(dir.filePath("info.xml").toStdString());
    QFile old(dir.filePath("info.xml"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the new content, so any of the old bytes left after the save would show up in
    // the comparison.
    old.write(QByteArray(10000, '#'));
    old.close();
    CDictionary d;
    d.Set("Name", "x");
    QCOMPARE(d.Save(file), 0);
    QFile f(dir.filePath("info.xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(saved(d).c_str()));
}

void TestRipData::saveLeavesNoTemporary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("info.xml");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    CFileSpec file;
    file.Make(path.toStdString());
    CDictionary d;
    d.Set("Name", "new");
    QCOMPARE(d.Save(file), 0);
    // Written through a temporary of its own: none is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"info.xml"});
    // A save that cannot be written answers so and leaves the file alone.
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    CFileSpec inLocked;
    // The folder "none" does not exist, so there is no place to write to and Save has to report it
    // without creating the folder or the file.
    inLocked.Make(dir.filePath("locked/none/info.xml").toStdString());
    QVERIFY(d.Save(inLocked) != 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("locked/none/info.xml")));
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray(saved(d).c_str()));
}

// CreateOpen creates the file and hands back an open descriptor in one step. A descriptor stays
// bound to the file and not to its name, so a rename in between cannot send the output elsewhere,
// as opening the path a second time could.
void TestRipData::createdFileIsWrittenThroughItsDescriptor()
{
    QTemporaryDir dir;
    CFileSpec folder;
    QCOMPARE(folder.Make(dir.path().toStdString()), 0);
    CFileSpec file;
    QCOMPARE(file.MakeUnique(folder, "Proof", "pdf"), 0);
    int fd = -1;
    QCOMPARE(file.CreateOpen(fd), 0);
    QVERIFY(fd >= 0);
    int second = -1;
    QCOMPARE(file.CreateOpen(second), int(kStreamDuplicateName)); // exclusive
    // Another program moves the new file away and puts its own in its place:
    // what is written still goes to the file that was created.
    QVERIFY(QFile::rename(dir.filePath("Proof.pdf"), dir.filePath("moved.pdf")));
    QFile other(dir.filePath("Proof.pdf"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("other");
    other.close();
    {
        CFileStream out(fd, 3, 1048576);
        QVERIFY(out.IsOpen());
        out.WriteString("exported");
        // Closing reports whether the buffered bytes reached the file, and it has to come before
        // the file is read back below.
        QCOMPARE(out.Close(), 0);
    }
    QCOMPARE(readAll(dir.filePath("moved.pdf")), QByteArray("exported"));
    QCOMPARE(readAll(dir.filePath("Proof.pdf")), QByteArray("other"));
}

void TestRipData::queueInfoRoundTrip()
{
    const QueueInfo q = sampleQueueInfo();
    CMemoryStream s;
    // With the record on the left, >> writes it to the stream and << fills it from the stream.
    q >> s;
    s.Rewind();
    QueueInfo back;
    // Reading has to replace a list that already has content; appending would leave "stale" in
    // front and break the comparison.
    back.names = {"stale"};
    back << s;
    QVERIFY(back == q);
    QCOMPARE(back.code1, 0x1234u);
    QCOMPARE(s.BytesLeft(), 0);
}

// The record carries both codes as single bytes early on and again in full as its last 8 bytes.
// When the data ends before those, the read does not fail and the low bytes stand: 0x1234 gives
// 0x34, and 7 remains 7.
void TestRipData::queueInfoWithoutFullCodes()
{
    const QueueInfo q = sampleQueueInfo();
    CMemoryStream s;
    q >> s;
    s.SetLength(s.GetLength() - 8); // without field 28
    s.Rewind();
    QueueInfo back;
    back << s;
    QCOMPARE(back.code1, 0x34u);
    QCOMPARE(back.code2, 7u);
    QCOMPARE(QByteArray(back.shortText), QByteArray("short"));
}

void TestRipData::hostileCountsFailFast_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("media count") << 0;
    QTest::newRow("negative media count") << 1;
    QTest::newRow("entry count") << 2;
}

// Writes a record by hand up to one count, which is then far too large or negative, followed by
// seven bytes of data. The read must throw on the count itself and not allocate or loop by it.
void TestRipData::hostileCountsFailFast()
{
    QFETCH(int, field);
    CMemoryStream s;
    s.WriteCString("Q");
    for (int i = 0; i < 6; ++i)
        s << false;
    s.WriteByte(1);
    s.WriteByte(2);
    s.WriteReal32(0);
    s.WriteReal32(0);
    if (field == 0 || field == 1) {
        s.WriteInt32(field == 0 ? 0x7FFFFFFF : -1);
    } else {
        // Empty values for the fields between the media count and the entry count, so that the
        // reader gets as far as the entry count.
        s.WriteInt32(0);
        s.WriteInt32(0);
        s.WriteInt32(0);
        s.WriteInt32(0);
        for (int i = 0; i < 5; ++i)
            s << false;
        s.WriteInt32(0);
        s.WriteUInt32(0);
        s.WriteCString("");
        // The largest unsigned value, which would also pass for -1 if it were taken as signed.
        s.WriteUInt32(0xFFFFFFFFu);
    }
    s.WriteBlock("padding", 7);
    s.Rewind();
    QueueInfo q;
    QVERIFY_THROWS_EXCEPTION(CStreamError, q << s);
}

void TestRipData::driverInfoReads()
{
    DriverInfo out;
    CopyBounded(out.name1, sizeof out.name1, "Driver");
    CopyBounded(out.name3, sizeof out.name3, "third");
    out.firstFlags = 0x55;
    out.secondFlags = 0x2D;
    out.values[2] = 65000;
    out.colors.resize(3);
    out.colors[2].bytes[1] = 9;
    out.entryCodes = {1, 2, 3};
    out.code4 = 0xABCDEF;
    CMemoryStream s;
    out >> s;
    s.Rewind();
    DriverInfo in;
    // Not part of what is read: the value set here must still be there after the read.
    in.reserved = 77;
    // The written record has this list empty, so the old element must be gone afterwards.
    in.entryReals1 = {9.0f};
    in << s;
    QCOMPARE(in.reserved, 77u);
    QCOMPARE(QByteArray(in.name1), QByteArray("Driver"));
    QCOMPARE(QByteArray(in.name3), QByteArray("third"));
    QCOMPARE(int(in.firstFlags), 0x55);
    QCOMPARE(int(in.secondFlags), 0x2D);
    QCOMPARE(in.values[2], std::uint16_t(65000));
    QCOMPARE(in.colors.size(), std::size_t(3));
    QCOMPARE(int(in.colors[2].bytes[1]), 9);
    QVERIFY(in.entryReals1.empty());
    QVERIFY(in.entryReals2.empty());
    QCOMPARE(in.entryCodes, std::vector<std::uint32_t>({1, 2, 3}));
    QCOMPARE(in.code4, 0xABCDEFu);
}

void TestRipData::colorInfoReads()
{
    QueueColorInfo out;
    for (int i = 0; i < 14; ++i)
        out.settings[i] = i * 3 - 5;
    out.flags[6] = true;
    // Just the first and last blocks are filled; the empty ones between them must come back empty
    // without shifting the last.
    out.blocks[0].WriteString("first block");
    out.blocks[6].WriteString("last");
    CMemoryStream s;
    out >> s;
    s.Rewind();
    QueueColorInfo in;
    in << s;
    QCOMPARE(in.settings[13], 34);
    QVERIFY(in.flags[6]);
    QCOMPARE(QByteArray(in.blocks[0].ToString().c_str()), QByteArray("first block"));
    QCOMPARE(in.blocks[3].GetLength(), 0);
    QCOMPARE(QByteArray(in.blocks[6].ToString().c_str()), QByteArray("last"));
}

void TestRipData::currentMediaReplyForm()
{
    TMedia m;
    CopyBounded(m.name, sizeof m.name, "Poster");
    m.flag2 = 1;
    m.reals[3] = 12.5f;
    TTray t;
    CopyBounded(t.name, sizeof t.name, "Tray");
    t.flag = 1;
    CMemoryStream s;
    m.WriteReplyForm(s);
    t.WriteReplyForm(s);
    // The media takes 60 bytes: the name, two flags, two bytes of filler and six reals. The tray
    // takes 44: the name, one flag, three bytes of filler and two reals. The filler starts the
    // reals at a multiple of four, and both records together make 104.
    QCOMPARE(s.GetLength(), 32 + 2 + 2 + 24 + 32 + 1 + 3 + 8);
    s.Rewind();
    TMedia m2;
    TTray t2;
    // Both are read from one stream, so a wrong size in the first form would also spoil the
    // second.
    m2.ReadReplyForm(s);
    t2.ReadReplyForm(s);
    QVERIFY(m2 == m);
    QVERIFY(t2 == t);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRipData)
#include "tst_ripdata.moc"
