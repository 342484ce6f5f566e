// File tickets: the file format byte for byte, escapes, numbers, the lenient
// reader, lazy loading, partial mode, save and release ages, safe saving.
#include "fakecontainer.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/mathlib.h"
#include "proofing/tickets/sticketfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// The fake time that tickets see while a test runs. It is atomic because the two-thread test works
// on tickets from outside the main thread. No test resets it, so a test that depends on ages must
// set its own start value first.
std::atomic<time_t> g_now{1000000};
time_t testClock() { return g_now; }

// An unreadable or missing file gives an empty array, the same as an empty file, so tests ask
// QFile::exists when the difference matters.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// TEST_DATA_DIR must be defined as a string literal, because it is joined to the slash at compile
// time.
QByteArray fixture(const char *name)
{
    return readAll(QStringLiteral(TEST_DATA_DIR "/") + QLatin1String(name));
}

// A file ticket together with the surroundings it needs. The container and the mutex are declared
// before the ticket pointer, so they exist when CCreate receives their addresses. The destructor
// body destroys the ticket while both are still alive, so its last save can still log and lock.
struct FileTicket
{
    FakeContainer container;
    SysLib::MUTEX_INSTANCE mutex;
    const STICKET_ACCESS *t;
    FileTicket(const QString &path, clFOLDER_VARIABLES *fv = nullptr)
        : t(STICKET::CCreate(path.toUtf8().constData(), STICKET_WHOAMI{&container, 3, 1, fv, &mutex}))
    {
    }
    // Destroying a changed ticket writes its file. Many tests rely on this: they change a ticket
    // inside a block, let the block end, and then look at the file.
    ~FileTicket() { STICKET::Destroy(t); }
    // Goes behind the function table to the concrete class, for state such as IsDirty, IsLoaded
    // and IsPartial that the table does not offer. The cast is unchecked, so it holds only for
    // tickets that really are a STICKET_FILE.
    STICKET_FILE *file() const { return static_cast<STICKET_FILE *>(t->handle); }
    // The index picks the target: -1 is the value itself, -2 appends to a vector, and 0 or more is
    // an existing element. PARAM_NONE with a null value removes the target.
    bool set(const char *key, PARAM_TYPE type, const void *value, int index = -1) const { return t->SetParameter(t->handle, key, type, value, index); }
    bool op(STICKET_OP code, void *option = nullptr) const { return t->Operation(t->handle, code, option); }
    // Gives null when the parameter is missing. The caller never frees the text, which stays with
    // the ticket side.
    const char *text(const char *key, int index = -1) const
    {
        const char *v = nullptr;
        return t->GetParameter(t->handle, key, PARAM_STRING, &v, index) ? v : nullptr;
    }
    // Copies by length rather than up to the first NUL, so binary values come back whole. The
    // marker text keeps a missing key apart from a value of length zero.
    QByteArray bytes(const char *key) const
    {
        BIN_STRING b{nullptr, 0};
        return t->GetParameter(t->handle, key, PARAM_BINSTR, &b, -1) ? QByteArray(b.data, b.length) : QByteArray("<missing>");
    }
    // PARAM_NONE with no destination asks only whether the key exists. It still counts as a read,
    // so it loads an unloaded ticket and can end partial mode.
    bool has(const char *key) const { return t->GetParameter(t->handle, key, PARAM_NONE, nullptr, -1); }
    // Counts what is in memory at this moment, so a partial ticket reports just its loaded part: 1
    // of 3 values in partialMode. The -1 start value shows up if the operation fills in nothing.
    int loadedSize() const
    {
        int n = -1;
        t->Operation(t->handle, STICKET_OP_GET_SIZE_LOADED, &n);
        return n;
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests share nothing on disk, since they work in temporary folders of
// their own. The usual pattern is to write through one FileTicket, let it go out of scope so that
// it saves, and read the same path through a second one. That way the values must come from the
// file and not from memory.
class TestTicketFile : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test and each data row. The clock is set on the class, not on one ticket,
    // so it covers all tickets created in the test, and cleanup has to take it away again.
    void init() { STICKET_FILE::SetClock(&testClock); }
    void cleanup() { STICKET_FILE::SetClock(nullptr); }
    void exampleByteForByte();
    void groupAndValueElement();
    void escapes_data();
    void escapes();
    void decodeQuirks_data();
    void decodeQuirks();
    void numbers_data();
    void numbers();
    void everyKindRoundTrips();
    void vectorsInFiles();
    void readerQuirks();
    void rootWithAnotherName();
    void brokenFileKeepsWhatParsed();
    void nulByteDoesNotCutTheFile();
    void missingFileIsEmpty();
    void lazyLoadAndDirty();
    void emptyTicketDeletesFile();
    void saveAge();
    void releaseAge();
    void pooledStringOutlivesRelease();
    void partialMode();
    void partialKeysChange();
    void clearMakesNextSaveDelete();
    void failedSaveKeepsOldFileAndDirty();
    void folderVariablesInFiles();
    void destructionSaves();
    void twoThreadsOnAFileTicket();
    void mergeKeepsEveryKind();
    void deeplyNestedFileLoads();
    void keyDepthIsBounded_data();
    void keyDepthIsBounded();
};

void TestTicketFile::exampleByteForByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("T_0001.xml");
    {
        // The save is explicit here because the test also checks that a successful save clears the
        // dirty flag, which could not be asked once the ticket is destroyed.
        FileTicket f(path);
        const double scale = 12.5;
        const int id = 7;
        f.set("Edit/ScaleFactorX", PARAM_DOUBLE, &scale);
        f.set("General/ID", PARAM_INT, &id);
        f.set("Input/Filename", PARAM_STRING, "a.pdf", -2);
        f.set("Input/Filename", PARAM_STRING, "b.pdf", -2);
        // The double space is deliberate. Written raw it could be taken for layout, so the second
        // space goes out as an escape, giving "Proof \x20A" in the file, and the read below must
        // return both spaces.
        f.set("Workflow/Name", PARAM_STRING, "Proof  A");
        QVERIFY(f.op(STICKET_OP_SAVE));
        QVERIFY(!f.file()->IsDirty());
    }
    // Comparing the whole file fixes key order, tabs, line ends and number format together, so any
    // change to the writer's layout shows here.
    QCOMPARE(readAll(path), fixture("example.xml"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"T_0001.xml"}); // no temporary left
    FileTicket back(path);
    QCOMPARE(QByteArray(back.text("Workflow/Name")), QByteArray("Proof  A"));
    QCOMPARE(QByteArray(back.text("Input/Filename", 1)), QByteArray("b.pdf"));
    int id = 0;
    QVERIFY(back.t->GetParameter(back.t->handle, "General/ID", PARAM_INT, &id, -1));
    QCOMPARE(id, 7);
}

void TestTicketFile::groupAndValueElement()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path);
        f.set("A", PARAM_STRING, "top");
        f.set("A/B", PARAM_STRING, "below");
    }
    // A key with both a value and children puts its value on a line of its own, one tab deeper
    // than its tag, while a key without children stays on one line.
    QCOMPARE(readAll(path), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ticket>\n\t<A type=\"string\">\n\t\ttop\n"
                                       "\t\t<B type=\"string\">below</B>\n\t</A>\n</ticket>\n"));
    // The line break and tabs around "top" are layout and must not come back as part of the value.
    // This works because spaces that really begin or end a value are written as \x20.
    FileTicket back(path);
    QCOMPARE(QByteArray(back.text("A")), QByteArray("top"));
    QCOMPARE(QByteArray(back.text("A/B")), QByteArray("below"));
}

void TestTicketFile::escapes_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("empty") << QByteArray("") << QByteArray("\\");
    QTest::newRow("backslash") << QByteArray("\\") << QByteArray("\\\\");
    QTest::newRow("two spaces") << QByteArray("a  b") << QByteArray("a \\x20b");
    // Within a run every second space is escaped: raw, \x20, raw. Two raw spaces therefore never
    // stand side by side in the file.
    QTest::newRow("three spaces") << QByteArray("a   b") << QByteArray("a \\x20 b");
    QTest::newRow("leading and trailing") << QByteArray(" a ") << QByteArray("\\x20a\\x20");
    QTest::newRow("lone space") << QByteArray(" ") << QByteArray("\\x20");
    QTest::newRow("controls") << QByteArray("t\tr\rn\n") << QByteArray("t\\tr\\rn\\n");
    // Angle brackets would be taken for markup, so they are written as hex escapes. An ampersand
    // needs none, as the next row shows, because the reader does not decode entities.
    QTest::newRow("angles") << QByteArray("<x>") << QByteArray("\\x3Cx\\x3E");
    QTest::newRow("amp and quote") << QByteArray("R&D \"q\"") << QByteArray("R&D \"q\"");
    // Bytes outside ASCII are escaped one by one with upper-case digits, so one accented letter of
    // two UTF-8 bytes becomes two escapes.
    QTest::newRow("utf8") << QByteArray("caf\xC3\xA9") << QByteArray("caf\\xC3\\xA9");
    // The length of 4 is given because the array would otherwise end at the NUL: a, NUL, b, 7F.
    QTest::newRow("nul and del") << QByteArray("a\0b\x7F", 4) << QByteArray("a\\x00b\\x7F");
    // A value that looks like an escape must come back as its four characters and not as "A".
    // Doubling the backslash ensures that.
    QTest::newRow("lookalike") << QByteArray("\\x41") << QByteArray("\\\\x41");
}

void TestTicketFile::escapes()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, written);
    // Built with an explicit size so that a NUL inside the value survives. The next line checks
    // the codec alone, before the file comes into play.
    const std::string raw(value.constData(), size_t(value.size()));
    QCOMPARE(QByteArray::fromStdString(DecodeString(EncodeString(raw))), value);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path);
        const BIN_STRING bin{value.constData(), int(value.size())};
        f.set("B", PARAM_BINSTR, &bin);
        // PARAM_STRING takes a C string without a length, so a value holding a NUL can be stored
        // only as a byte string.
        if (!value.contains('\0'))
            f.set("S", PARAM_STRING, value.constData());
    }
    const QByteArray file = readAll(path);
    QVERIFY2(file.contains("<B type=\"binstr\">" + written + "</B>"), file.constData());
    FileTicket back(path);
    QCOMPARE(back.bytes("B"), value);
    if (!value.contains('\0'))
        QCOMPARE(QByteArray(back.text("S")), value);
}

void TestTicketFile::decodeQuirks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    // Only upper-case hex digits count. A lower-case sequence is plain text and stays as it is,
    // which is also why the second half of the "hex" row is unchanged.
    QTest::newRow("lower hex") << QByteArray("\\xc3") << QByteArray("\\xc3");
    QTest::newRow("trailing backslash") << QByteArray("end\\") << QByteArray("end");
    // An escape cut off by the end of the text is dropped whole, so "a\x4" gives "a". A complete
    // but invalid one, such as "\x4Z", is kept character by character.
    QTest::newRow("cut x") << QByteArray("a\\x") << QByteArray("a");
    QTest::newRow("cut digit") << QByteArray("a\\x4") << QByteArray("a");
    QTest::newRow("x and letter") << QByteArray("\\xZ1") << QByteArray("\\xZ1");
    QTest::newRow("digit and letter") << QByteArray("\\x4Z") << QByteArray("\\x4Z");
    QTest::newRow("other escape") << QByteArray("\\q") << QByteArray("\\q");
    QTest::newRow("hex") << QByteArray("\\x41\\x3c") << QByteArray("A\\x3c");
    QTest::newRow("lone backslash") << QByteArray("\\") << QByteArray("");
}

void TestTicketFile::decodeQuirks()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    QCOMPARE(QByteArray::fromStdString(DecodeString(text.toStdString())), decoded);
}

void TestTicketFile::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("kind");
    // The values are set as doubles, yet a whole number that fits an int is written with type int.
    // 1e10 is whole too, but lies beyond the int range and stays a double.
    QTest::newRow("7") << 7.0 << QByteArray("7") << QByteArray("int");
    QTest::newRow("-12") << -12.0 << QByteArray("-12") << QByteArray("int");
    QTest::newRow("12.5") << 12.5 << QByteArray("12.5") << QByteArray("double");
    QTest::newRow("-2.75") << -2.75 << QByteArray("-2.75") << QByteArray("double");
    // In exponent form the exponent is a multiple of three, and the digits before the point make
    // up for it: 0.5 is 500 times 10^-3, and 1e10 is 10 times 10^9. The point stays even with no
    // digits after it. A shifted exponent has three digits (e-003), while one that was already a
    // multiple of three keeps two (e-03, e+06).
    QTest::newRow("0.5") << 0.5 << QByteArray("500.e-003") << QByteArray("double");
    // Up to 17 significant digits are written, which is enough to get the same double back. That
    // is why 0.05 ends in a 3.
    QTest::newRow("0.05") << 0.05 << QByteArray("50.000000000000003e-003") << QByteArray("double");
    QTest::newRow("0.1") << 0.1 << QByteArray("100.00000000000001e-003") << QByteArray("double");
    QTest::newRow("0.001") << 0.001 << QByteArray("1.e-03") << QByteArray("double");
    QTest::newRow("1234567.5") << 1234567.5 << QByteArray("1.2345675e+06") << QByteArray("double");
    QTest::newRow("1e10") << 1e10 << QByteArray("10.e+009") << QByteArray("double");
    QTest::newRow("1e300") << 1e300 << QByteArray("1.0000000000000001e+300") << QByteArray("double");
    // Still plain notation with six digits before the point. With seven, as in 1234567.5 above,
    // the exponent form is used.
    QTest::newRow("123456.5") << 123456.5 << QByteArray("123456.5") << QByteArray("double");
    QTest::newRow("nan") << std::nan("") << QByteArray("1.#QNAN") << QByteArray("double");
}

void TestTicketFile::numbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path);
        f.set("N", PARAM_DOUBLE, &value);
    }
    QVERIFY2(readAll(path).contains("<N type=\"" + kind + "\">" + written + "</N>"), readAll(path).constData());
    FileTicket back(path);
    double d = 0;
    QVERIFY(back.t->GetParameter(back.t->handle, "N", PARAM_DOUBLE, &d, -1));
    uint64_t a, b;
    // Whatever NaN was stored, reading gives back one fixed bit pattern. The comparison is made on
    // the raw 64 bits because NaN is not equal to itself, and because QCOMPARE on doubles
    // tolerates small differences that would hide a rounding error.
    const double expected = MathLib::IsNotANumber(value) ? MathLib::NOT_A_DOUBLE_NUMBER : value;
    std::memcpy(&a, &d, 8);
    std::memcpy(&b, &expected, 8);
    QCOMPARE(a, b);
}

void TestTicketFile::everyKindRoundTrips()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    const int i = -5;
    const double d = 3.25;
    // Larger than 32 bits can hold, so a detour through int anywhere on the way would change it.
    const long long ll = 9000000000000LL;
    // Six bytes chosen to be awkward: NULs at the start and in the middle, a byte outside ASCII,
    // and a space at the end that trimming would lose.
    const QByteArray binary("\0 \0x\xFF ", 6);
    const BIN_STRING bin{binary.constData(), int(binary.size())};
    const char *text = " leading space, trailing ";
    {
        FileTicket f(path);
        QVERIFY(f.set("I", PARAM_INT, &i));
        QVERIFY(f.set("D", PARAM_DOUBLE, &d));
        QVERIFY(f.set("L", PARAM_LONGLONG, &ll));
        QVERIFY(f.set("S", PARAM_STRING, text));
        QVERIFY(f.set("B", PARAM_BINSTR, &bin));
        int x = 0;
        QVERIFY(f.set("P", PARAM_POINTER, &x)); // run-time only, never written
    }
    FileTicket back(path);
    int gi = 0;
    double gd = 0;
    long long gl = 0;
    QVERIFY(back.t->GetParameter(back.t->handle, "I", PARAM_INT, &gi, -1));
    QVERIFY(back.t->GetParameter(back.t->handle, "D", PARAM_DOUBLE, &gd, -1));
    QVERIFY(back.t->GetParameter(back.t->handle, "L", PARAM_LONGLONG, &gl, -1));
    QCOMPARE(gi, i);
    QCOMPARE(gd, d);
    QCOMPARE(gl, ll);
    QCOMPARE(QByteArray(back.text("S")), QByteArray(text));
    QCOMPARE(back.bytes("B"), binary);
    QVERIFY(!back.has("P"));
}

void TestTicketFile::vectorsInFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path);
        for (int v : {1, 2, 3})
            f.set("Three", PARAM_INT, &v, -2);
        f.set("One", PARAM_STRING, "x", -2);
        f.set("One", PARAM_STRING, "y", -2);
        // Removing element 1 leaves a vector holding just "x", the case checked after loading.
        f.set("One", PARAM_NONE, nullptr, 1);
        f.set("Empty", PARAM_STRING, "z", -2);
        f.set("Empty", PARAM_STRING, "z", -2);
        // Index 0 is removed twice because the second element moves down after the first removal.
        // What remains is a vector without elements, and it must leave no trace in the file.
        f.set("Empty", PARAM_NONE, nullptr, 0);
        f.set("Empty", PARAM_NONE, nullptr, 0);
    }
    QVERIFY(!readAll(path).contains("Empty"));
    FileTicket back(path);
    int n = 0;
    QVERIFY(back.t->GetParameter(back.t->handle, "Three", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 3);
    int type = 0;
    // With a destination given, PARAM_NONE returns the type of the stored value instead of the
    // value.
    QVERIFY(back.t->GetParameter(back.t->handle, "One", PARAM_NONE, &type, -1));
    QCOMPARE(type, int(PARAM_STRING)); // a vector of one reads back as a value
    QVERIFY(!back.has("Empty"));
}

void TestTicketFile::readerQuirks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quirks.xml");
    // Works on a copy, because the save at the end of the test overwrites the file.
    QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/quirks.xml"), path));
    FileTicket f(path);
    QCOMPARE(QByteArray(f.text("Text")), QByteArray("R&D &amp; more \"quoted\"")); // no entity decoding
    // The expected text is a backslash, x, c and 3 as four characters, followed by the single byte
    // A9. Lower-case escapes stay text, while upper-case ones are decoded.
    QCOMPARE(QByteArray(f.text("Lower")), QByteArray("\\xc3\xA9"));
    QCOMPARE(QByteArray(f.text("Cut")), QByteArray("end"));
    QCOMPARE(QByteArray(f.text("Spaced")), QByteArray("a b"));
    int v = 0;
    // A carries its own value and also has a child B, so both keys must be readable.
    QVERIFY(f.t->GetParameter(f.t->handle, "A", PARAM_INT, &v, -1));
    QCOMPARE(v, 5);
    QVERIFY(f.t->GetParameter(f.t->handle, "A/B", PARAM_INT, &v, -1));
    QCOMPARE(v, 6);
    QCOMPARE(QByteArray(f.text("Outer/Inner")), QByteArray("x")); // a nested "ticket" adds nothing
    for (const char *none : {"Empty", "NoType", "Second", "Odd", "Outer/ticket/Inner", "ticket"})
        QVERIFY2(!f.has(none), none);
    // The key exists even though its value reads as 0. The variable still holds 6 from the read
    // above, so the 0 must have been stored by this call.
    QVERIFY(f.t->GetParameter(f.t->handle, "Bad", PARAM_INT, &v, -1));
    QCOMPARE(v, 0);
    double d = 0;
    QVERIFY(f.t->GetParameter(f.t->handle, "Num", PARAM_DOUBLE, &d, -1));
    QCOMPARE(d, 0.5);
    QVERIFY(f.t->GetParameter(f.t->handle, "NaN", PARAM_DOUBLE, &d, -1));
    QVERIFY(std::isnan(d));
    long long big = 0;
    QVERIFY(f.t->GetParameter(f.t->handle, "Big", PARAM_LONGLONG, &big, -1));
    QCOMPARE(big, -9000000000LL);
    QCOMPARE(QByteArray(f.text("V", 1)), QByteArray("two"));
    QCOMPARE(QByteArray(f.text("Blank")), QByteArray(""));
    // Written back, a raw "&" stays raw and "&amp;" stays as read.
    f.set("Touched", PARAM_STRING, "y");
    QVERIFY(f.op(STICKET_OP_SAVE));
    QVERIFY(readAll(path).contains("<Text type=\"string\">R&D &amp; more \"quoted\"</Text>"));
}

void TestTicketFile::rootWithAnotherName()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("job.xml");
    QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/rootjob.xml"), path));
    FileTicket f(path);
    // A root element not called "ticket" is not skipped. Its name becomes the first part of the
    // keys, so "job/A" exists and plain "A" does not.
    QCOMPARE(QByteArray(f.text("job/A")), QByteArray("a"));
    int v = 0;
    QVERIFY(f.t->GetParameter(f.t->handle, "job/Group/B", PARAM_INT, &v, -1));
    QCOMPARE(v, 2);
    QVERIFY(!f.has("A"));
}

void TestTicketFile::brokenFileKeepsWhatParsed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.xml");
    QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/broken.xml"), path));
    FileTicket f(path);
    // A parse error does not throw away the ticket: values read before the broken place stay
    // available.
    QCOMPARE(QByteArray(f.text("First")), QByteArray("kept"));
    int v = 0;
    QVERIFY(f.t->GetParameter(f.t->handle, "Second", PARAM_INT, &v, -1));
    QCOMPARE(v, 2);
}

void TestTicketFile::nulByteDoesNotCutTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("nul.xml");
    QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/nulbyte.xml"), path));
    // Guards the fixture itself. If a tool had stripped the NUL from the file, the two checks
    // below would pass without testing anything.
    QVERIFY(fixture("nulbyte.xml").contains('\0'));
    FileTicket f(path);
    QVERIFY(f.has("Before"));
    QVERIFY(f.has("After"));
}

void TestTicketFile::missingFileIsEmpty()
{
    QTemporaryDir dir;
    FileTicket f(dir.filePath("none.xml"));
    int size = -1;
    QVERIFY(f.op(STICKET_OP_GET_SIZE, &size));
    QCOMPARE(size, 0);
    QFile empty(dir.filePath("empty.xml"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    FileTicket e(empty.fileName());
    QVERIFY(!e.has("x"));
    // Loaded describes the state and not the content: after a read has been tried, even an empty
    // file counts as loaded.
    QVERIFY(e.file()->IsLoaded());
}

void TestTicketFile::lazyLoadAndDirty()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    FileTicket f(path);
    QVERIFY(!f.file()->IsLoaded());
    int lock = 1;
    QVERIFY(f.t->Lock(f.t->handle, 0, &lock, true)); // locks never load
    QVERIFY(!f.file()->IsLoaded());
    const int v = 1;
    QVERIFY(!f.set("x", PARAM_INT, &v, 4)); // refused, still dirty
    QVERIFY(f.file()->IsLoaded());
    QVERIFY(f.file()->IsDirty());
    QVERIFY(!QFile::exists(path)); // changes wait for a save
    f.set("x", PARAM_INT, &v);
    // Release first saves the pending change and then drops the values from memory. The last check
    // of this test therefore has to load the file again.
    QVERIFY(f.op(STICKET_OP_RELEASE));
    QVERIFY(!f.file()->IsLoaded());
    QVERIFY(QFile::exists(path));
    QVERIFY(f.has("x"));
}

void TestTicketFile::emptyTicketDeletesFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    FileTicket f(path);
    f.set("x", PARAM_STRING, "1");
    f.op(STICKET_OP_SAVE);
    QVERIFY(QFile::exists(path));
    // Removes the last value. A ticket without values is stored as no file at all, so the next
    // save deletes the file.
    f.set("x", PARAM_NONE, nullptr);
    QVERIFY(f.op(STICKET_OP_SAVE));
    QVERIFY(!QFile::exists(path));
    const std::string line = "STICKET_FILE deleted empty ticket \"" + path.toStdString() + "\"";
    QVERIFY(f.container.logged(2000, line));
    // Cleared so that the second check cannot be met by the message from the first deletion.
    f.container.logs.clear();
    f.set("p", PARAM_POINTER, &f); // only a pointer: still no values
    f.op(STICKET_OP_SAVE);
    QVERIFY(f.container.logged(2000, line));
}

void TestTicketFile::saveAge()
{
    QTemporaryDir dir;
    FileTicket old(dir.filePath("old.xml")), young(dir.filePath("young.xml"));
    g_now = 1000;
    old.set("x", PARAM_STRING, "1");
    g_now = 1031;
    young.set("x", PARAM_STRING, "1");
    // At 1061 this change is just 30 s old, but the one made at 1000 is 61 s old. The old ticket
    // is saved, so a later change does not restart the waiting time.
    old.set("y", PARAM_STRING, "2"); // the first change counts
    g_now = 1061;
    int sixty = 60;
    // The option is the age in seconds that a change must exceed before it is saved. A ticket that
    // is too young is left alone, and the call still returns true.
    QVERIFY(old.op(STICKET_OP_SAVE, &sixty));
    QVERIFY(young.op(STICKET_OP_SAVE, &sixty));
    QVERIFY(QFile::exists(dir.filePath("old.xml")));
    QVERIFY(!QFile::exists(dir.filePath("young.xml")));
    QVERIFY(young.file()->IsDirty());
    g_now = 1060 + 30;
    QVERIFY(young.op(STICKET_OP_SAVE, &sixty)); // exactly 60 s: not yet
    QVERIFY(young.file()->IsDirty());
    // The change to the young ticket dates from 1031, so it is now 61 s old and over the limit.
    g_now = 1092;
    QVERIFY(young.op(STICKET_OP_SAVE, &sixty));
    QVERIFY(!young.file()->IsDirty());
}

void TestTicketFile::releaseAge()
{
    QTemporaryDir dir;
    FileTicket a(dir.filePath("a.xml")), b(dir.filePath("b.xml"));
    g_now = 5000;
    a.set("x", PARAM_STRING, "1");
    g_now = 5001;
    b.set("x", PARAM_STRING, "1");
    // Ticket a was last touched 61 s ago and b exactly 60 s ago. The limit must be exceeded, not
    // just reached, so b stays in memory.
    g_now = 5061;
    int sixty = 60;
    QVERIFY(a.op(STICKET_OP_RELEASE, &sixty));
    QVERIFY(b.op(STICKET_OP_RELEASE, &sixty));
    QVERIFY(!a.file()->IsLoaded());
    QVERIFY(QFile::exists(dir.filePath("a.xml"))); // saved on release
    QVERIFY(b.file()->IsLoaded());
}

void TestTicketFile::pooledStringOutlivesRelease()
{
    QTemporaryDir dir;
    FileTicket f(dir.filePath("t.xml"));
    f.set("s", PARAM_STRING, "pooled text");
    // Taken before the release and read after it. Strings handed out by a ticket must stay
    // readable once its values have been dropped from memory.
    const char *before = f.text("s");
    QVERIFY(f.op(STICKET_OP_RELEASE));
    QCOMPARE(QByteArray(before), QByteArray("pooled text"));
    QCOMPARE(f.text("s"), before); // the same pooled copy
}

void TestTicketFile::partialMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket w(path);
        w.set("Job/Identification/Status", PARAM_STRING, "done");
        w.set("Workflow/Name", PARAM_STRING, "wf");
        w.set("Other", PARAM_STRING, "o");
    }
    FileTicket f(path);
    // Key lists end with a null pointer. In partial mode only the listed keys are loaded, so a
    // ticket can answer a few common questions without holding the whole file.
    const char *keys[] = {"Job/Identification/Status", nullptr};
    QVERIFY(f.op(STICKET_OP_SET_PARTIAL, keys));
    QVERIFY(f.file()->IsPartial());
    QCOMPARE(QByteArray(f.text("Job/Identification/Status")), QByteArray("done"));
    QCOMPARE(f.loadedSize(), 1);
    const char *got = nullptr;
    // The batch ends with an entry whose key is null. All its keys are on the partial list, so it
    // must not trigger a full load.
    GETMULTIPAR batch[] = {{"Job/Identification/Status", PARAM_STRING, &got, -1, false}, {nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(f.t->GetMultiParameter(f.t->handle, batch));
    QVERIFY(f.file()->IsPartial());
    const QByteArray before = readAll(path);
    // This key is not on the list, so the ticket drops its partial content and loads the whole
    // file. The size then rises from 1 to 3.
    QCOMPARE(QByteArray(f.text("Workflow/Name")), QByteArray("wf"));
    QVERIFY(!f.file()->IsPartial());
    QCOMPARE(f.loadedSize(), 3);
    QCOMPARE(readAll(path), before); // the clean partial tree saved nothing
    QVERIFY(f.op(STICKET_OP_RELEASE));
    QVERIFY(f.file()->IsPartial()); // release returns to partial mode
}

void TestTicketFile::partialKeysChange()
{
    QTemporaryDir dir;
    FileTicket f(dir.filePath("t.xml"));
    const char *add[] = {"A", "B*", nullptr};
    f.op(STICKET_OP_SET_PARTIAL, add);
    f.set("Bx", PARAM_STRING, "1"); // leaves partial mode
    QVERIFY(!f.file()->IsPartial());
    f.op(STICKET_OP_RELEASE);
    QVERIFY(f.file()->IsPartial());
    // The read is answered after a full load. The list entry is compared literally, so it does not
    // cover "Bx".
    QVERIFY(f.has("Bx"));
    QVERIFY(!f.file()->IsPartial()); // "B*" matches only itself
    const char *remove[] = {"", "A", "B*", nullptr};
    f.op(STICKET_OP_SET_PARTIAL, remove);
    QVERIFY(!f.file()->IsPartial());
    // A list holding nothing but its end mark changes nothing, so the keys added just before stay
    // in force. A null pointer in place of a list removes them all and ends partial mode.
    const char *nullFirst[] = {nullptr};
    f.op(STICKET_OP_SET_PARTIAL, add);
    f.op(STICKET_OP_SET_PARTIAL, nullFirst);
    QVERIFY(f.file()->IsPartial());
    f.op(STICKET_OP_SET_PARTIAL, nullptr);
    QVERIFY(!f.file()->IsPartial());
}

void TestTicketFile::clearMakesNextSaveDelete()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket w(path);
        w.set("x", PARAM_STRING, "1");
    }
    FileTicket f(path);
    Recorder r;
    // The slot number is the same one passed to EnDisNotification below, which is how the ticket
    // finds this listener in the container.
    f.container.listeners[1] = r.table;
    QVERIFY(f.t->EnDisNotification(f.t->handle, 1, true, nullptr));
    // Switching notification on reports the keys that already exist, here the "x" that comes from
    // the file.
    QCOMPARE(r.batches.back(), std::vector<std::string>{"x"});
    QVERIFY(f.op(STICKET_OP_CLEAR));
    QCOMPARE(r.operations.back(), int(STICKET_OP_CLEAR));
    // Clear empties the ticket in memory and marks it changed. The file remains until the next
    // save finds no values and deletes it.
    QVERIFY(f.file()->IsDirty());
    QVERIFY(f.op(STICKET_OP_SAVE));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!f.op(STICKET_OP_CLOSE_NOTIF, &r));
    int size = 0;
    QVERIFY(!f.op(STICKET_OP_GET_SIZE_LOADED, nullptr));
    QVERIFY(f.op(STICKET_OP_GET_SIZE, &size));
}

void TestTicketFile::failedSaveKeepsOldFileAndDirty()
{
    QTemporaryDir dir;
    // The ticket's path is a folder: the temporary file is written, the
    // rename fails, the folder and its content stay.
    const QString path = dir.filePath("t.xml");
    QVERIFY(QDir().mkpath(path + "/inside"));
    {
        FileTicket f(path);
        f.set("x", PARAM_STRING, "1");
        // Save returns true even though the file could not be written. The failure shows only in
        // the dirty flag, which stays set so that the change is not forgotten, and in the log.
        QVERIFY(f.op(STICKET_OP_SAVE));
        QVERIFY(f.file()->IsDirty());
        QVERIFY(f.container.loggedAt(0));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList()); // no temporary left
        QVERIFY(QFileInfo(path + "/inside").isDir());
    }
    // A folder that does not exist: nothing can be created.
    FileTicket g(dir.filePath("missing/t.xml"));
    g.set("x", PARAM_STRING, "1");
    QVERIFY(g.op(STICKET_OP_SAVE));
    QVERIFY(g.file()->IsDirty());
    QVERIFY(g.container.loggedAt(0));
}

void TestTicketFile::folderVariablesInFiles()
{
    FakeContainer system;
    // Created without a path, so this ticket lives in memory only.
    const STICKET_ACCESS *sys = STICKET::Create(nullptr);
    const int both = 3;
    sys->SetParameter(sys->handle, "System/UseFolderVariables", PARAM_INT, &both, -1);
    sys->SetParameter(sys->handle, "System/Folders/Temp", PARAM_STRING, "/srv/temp", -1);
    system.systemTicket = sys;
    // The variables get their folders through the system container and its system ticket, not
    // through the container of the file ticket that uses them.
    std::unique_ptr<clFOLDER_VARIABLES> fv(CreateFolderVariables(&system.access));
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path, fv.get());
        f.set("File", PARAM_STRING, "/srv/temp/job.pdf");
        f.set("Other", PARAM_STRING, "/elsewhere/x");
        const BIN_STRING bin{"/srv/temp/b", 11};
        f.set("Bin", PARAM_BINSTR, &bin);
    }
    const QByteArray file = readAll(path);
    // The folder at the start of the path is replaced by its variable when the file is written and
    // put back when it is read. Callers see full paths in memory, while the file does not depend
    // on where the folder lies.
    QVERIFY(file.contains("<File type=\"string\">$(TEMP)/job.pdf</File>"));
    QVERIFY(file.contains("<Bin type=\"binstr\">/srv/temp/b</Bin>")); // byte strings carry no variables
    FileTicket back(path, fv.get());
    QCOMPARE(QByteArray(back.text("File")), QByteArray("/srv/temp/job.pdf"));
    QCOMPARE(QByteArray(back.text("Other")), QByteArray("/elsewhere/x"));
    STICKET::Destroy(sys);
}

void TestTicketFile::destructionSaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    {
        FileTicket f(path);
        f.set("x", PARAM_STRING, "1");
        QVERIFY(!QFile::exists(path));
    }
    QVERIFY(QFile::exists(path));
    // This ticket gets just a path, without a container or a mutex, and must still be able to load
    // and read the file.
    const STICKET_ACCESS *standalone = STICKET::Create(path.toUtf8().constData());
    const char *text = nullptr;
    QVERIFY(standalone->GetParameter(standalone->handle, "x", PARAM_STRING, &text, -1));
    STICKET::Destroy(standalone);
}

void TestTicketFile::twoThreadsOnAFileTicket()
{
    QTemporaryDir dir;
    FileTicket f(dir.filePath("t.xml"));
    auto work = [&](const char *key) {
        for (int i = 0; i < 300; ++i) {
            // Each thread appends to a key of its own while both share one ticket. An append lost
            // during a save or reload of the other thread would leave a vector shorter than 300.
            f.set(key, PARAM_INT, &i, -2);
            int zero = 0;
            f.op(STICKET_OP_SAVE, &zero);
            // Rounds 0, 10, 20 and so on pass no age and so release at once, 30 times per thread.
            // The next access has to reload the file, right between the appends of the other
            // thread.
            f.op(STICKET_OP_RELEASE, i % 10 ? &zero : nullptr);
            const char *t = f.text(key);
            (void)t;
        }
    };
    std::thread a(work, "A"), b(work, "B");
    a.join();
    b.join();
    int n = 0;
    QVERIFY(f.t->GetParameter(f.t->handle, "A", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 300);
    QVERIFY(f.t->GetParameter(f.t->handle, "B", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 300);
}

namespace {

// Takes the bare function table rather than a FileTicket, so it also works for the merge target,
// which has no file.
int walkCount(const STICKET_ACCESS *t)
{
    int n = -1;
    t->Operation(t->handle, STICKET_OP_GET_SIZE, &n);
    return n;
}

// The final "v" counts as a part: 3 gives "a/a/v", and 1 gives just "v".
std::string keyOfParts(size_t parts)
{
    std::string key;
    for (size_t i = 1; i < parts; ++i)
        key += "a/";
    return key + "v";
}

} // namespace

void TestTicketFile::mergeKeepsEveryKind()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    const int i = 3;
    const double d = 0.5;
    const long long ll = 9000000000000LL;
    const BIN_STRING bin{"x\0y", 3};
    {
        FileTicket f(path);
        QVERIFY(f.set("A/Int", PARAM_INT, &i));
        QVERIFY(f.set("A/Double", PARAM_DOUBLE, &d));
        QVERIFY(f.set("A/Long", PARAM_LONGLONG, &ll));
        QVERIFY(f.set("A/Text", PARAM_STRING, "t"));
        QVERIFY(f.set("A/Bin", PARAM_BINSTR, &bin));
        QVERIFY(f.set("B/Vec", PARAM_STRING, "one", -2));
        QVERIFY(f.set("B/Vec", PARAM_STRING, "two", -2));
        QVERIFY(f.set("C", PARAM_INT, &i));
        // Five values below A, two vector elements and C make 8, so the elements of a vector are
        // counted one by one.
        QCOMPARE(walkCount(f.t), 8);
        QVERIFY(f.op(STICKET_OP_SAVE));
    }
    FileTicket source(path);
    QCOMPARE(walkCount(source.t), 8);
    // Runs once for the whole ticket and once with a key list that covers everything. Both ways
    // must copy all 8 values with their types.
    for (bool partial : {false, true}) {
        const STICKET_ACCESS *target = STICKET::Create(nullptr);
        const char *keys[] = {"A/*", "B/Vec", "C", nullptr};
        QVERIFY(target->MergeTicket(target->handle, source.t, partial ? keys : nullptr, false));
        QCOMPARE(walkCount(target), 8);
        long long back = 0;
        QVERIFY(target->GetParameter(target->handle, "A/Long", PARAM_LONGLONG, &back, -1));
        QCOMPARE(back, ll);
        STICKET::Destroy(target);
    }
}

void TestTicketFile::deeplyNestedFileLoads()
{
    // 4,000 nested elements with a value at the first levels and at the
    // deepest: read in one pass, the levels past the bound left out.
    QTemporaryDir dir;
    const QString path = dir.filePath("deep.xml");
    const int levels = 4000;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ticket>";
    for (int n = 0; n < levels; ++n)
        xml += "<a>" + QByteArray(n < 2 || n == levels - 1 ? "<v type=\"int\">1</v>" : "");
    for (int n = 0; n < levels; ++n)
        xml += "</a>";
    xml += "</ticket>\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(xml);
    file.close();
    FileTicket f(path);
    QVERIFY(f.has("a/v"));
    QVERIFY(f.has("a/a/v"));
    QCOMPARE(f.loadedSize(), 2);
    QVERIFY(f.container.loggedAt(0));
    // A key at the bound is kept through a save and a load.
    const std::string longest = keyOfParts(STICKET_FILE::kMaxKeyParts);
    QVERIFY(f.set(longest.c_str(), PARAM_STRING, "deep"));
    QVERIFY(f.op(STICKET_OP_SAVE));
    FileTicket back(path);
    QCOMPARE(QByteArray(back.text(longest.c_str())), QByteArray("deep"));
    QVERIFY(back.has("a/v"));
}

void TestTicketFile::keyDepthIsBounded_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("batch");
    QTest::newRow("one past the bound") << int(STICKET_FILE::kMaxKeyParts) + 1 << false;
    QTest::newRow("20,000 parts") << 20000 << false;
    QTest::newRow("20,000 parts in a batch") << 20000 << true;
}

void TestTicketFile::keyDepthIsBounded()
{
    QFETCH(int, parts);
    QFETCH(bool, batch);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xml");
    FileTicket f(path);
    QVERIFY(f.set("Keep", PARAM_STRING, "k"));
    QVERIFY(f.op(STICKET_OP_SAVE));
    const QByteArray before = readAll(path);
    const std::string key = keyOfParts(static_cast<size_t>(parts));
    if (batch) {
        // The result flags start out wrong on purpose, true for the key that is refused and false
        // for the one that is accepted, so both checks prove that the call has set them.
        SETMULTIPAR entries[3] = {{key.c_str(), PARAM_STRING, "x", -1, true},
                                  {"Other", PARAM_STRING, "o", -1, false},
                                  {nullptr, PARAM_NONE, nullptr, 0, false}};
        // One refused entry does not fail the batch: the call returns true, the other entry is
        // stored, and the flags tell which was which.
        QVERIFY(f.t->SetMultiParameter(f.t->handle, entries));
        QVERIFY(!entries[0].result);
        QVERIFY(entries[1].result);
        QVERIFY(f.has("Other"));
    } else {
        QVERIFY(!f.set(key.c_str(), PARAM_STRING, "x"));
    }
    QVERIFY(!f.has(key.c_str()));
    QVERIFY(f.container.loggedAt(0));
    QVERIFY(f.op(STICKET_OP_SAVE));
    // A refused key must leave the file byte for byte as it was. In the batch case "Other" has
    // been added, so there the file does differ.
    if (!batch)
        QCOMPARE(readAll(path), before);
    FileTicket back(path);
    QVERIFY(back.has("Keep"));
    QVERIFY(!back.has(key.c_str()));
}

// Runs the tests without a graphical application, so no display is needed. The include below
// brings in the code that moc generates for this class, which is necessary because the class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTicketFile)
#include "tst_ticketfile.moc"
