/*
 * Checks the byte array object that scripts use, and the text codecs behind it, mostly by running
 * short scripts in an engine and comparing their result as text. A factory object and two script
 * functions put into the engine make `new ByteArray(...)` and a hex dump available, so that a
 * table row needs only a script and its expected text. Errors are compared the same way, as
 * "error: " and the message. Other tests build arrays natively to look at ownership, copying and
 * the behaviour without an engine. The codecs live for the whole process, so the test of their
 * first creation has to stay the first slot.
 */
#include "filestestsupport.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/textcodecs.h"
#include <QTest>
#include <QSemaphore>
#include <QTextCodec>
#include <QThread>
#include <atomic>
#include <memory>

using FilesTest::Call;
using FilesTest::js;
using Utility8::SByteArray;

namespace {

// Makes byte arrays as a script's new on "ByteArray" does.
class ByteArrayFactory : public QObject
{
    Q_OBJECT
public:
    explicit ByteArrayFactory(Call &call) : m_call(call) {}
    // Takes the script's arguments as one array and unpacks them by index up to its length, so an
    // explicit undefined still counts as an argument. The native create() then picks the
    // construction from the list, and scriptValue() wraps its result for the script.
    Q_INVOKABLE QJSValue create(const QJSValue &arguments)
    {
        QJSValueList list;
        const int count = arguments.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < count; ++i)
            list.append(arguments.property(quint32(i)));
        return SByteArray::scriptValue(
            &m_call.engine,
            SByteArray::create(list, m_call.frame.get(), &m_call.log, &m_call.engine));
    }

private:
    // Not owned; the factory is itself a member of the call it refers to.
    Call &m_call;
};

// A call whose scripts can say `new ByteArray(...)`.
struct ArrayCall : Call
{
    // Built after the Call base and destroyed before it, so the engine and frame outlast the
    // factory.
    ByteArrayFactory factory{*this};
    // Puts a native array into the script as scripts see it.
    void exposeArray(const QString &name, SByteArray *array)
    {
        engine.globalObject().setProperty(name, SByteArray::scriptValue(&engine, array));
    }
    ArrayCall()
    {
        // The factory is a plain member without a parent. Without this the engine would take
        // ownership on newQObject and its garbage collector could delete memory that was never
        // allocated on its own.
        QJSEngine::setObjectOwnership(&factory, QJSEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("byteArrays"), engine.newQObject(&factory));
        // A function called with `new` that returns an object yields that object instead of the
        // fresh `this`, so the script receives the factory's array. slice turns `arguments` into a
        // real array for create().
        engine.evaluate(QStringLiteral("function ByteArray() {"
                                       " return byteArrays.create(Array.prototype.slice.call(arguments)); }"));
        // Reads through size and getAt, and pads each byte to two digits: 7 becomes "07", 255
        // becomes "ff".
        engine.evaluate(QStringLiteral(
            "function hex(a) { var s = ''; for (var i = 0; i < a.size; ++i) {"
            " var b = a.getAt(i); s += (b < 16 ? '0' : '') + b.toString(16); } return s; }"));
    }
};

} // namespace

class tst_ByteArray : public QObject
{
    Q_OBJECT
private slots:
    // First: it makes the codecs.
    void codecsAreMadeOnceForTwoThreads();
    // Qt Test calls a slot ending in _data before its test and then runs the test once for each
    // row, so every row gets a fresh call.
    void construction_data();
    void construction();
    void constructionFromNativeSide();
    void putAt_data();
    void putAt();
    void subArray_data();
    void subArray();
    void toStringReplacesInvalidSequences();
    void convertTo_data();
    void convertTo();
    void hexCodecRoundTrip_data();
    void hexCodecRoundTrip();
    void hexCodecDropsUpperCaseDigits();
    void base64CodecDropsForeignBytes();
    void ownCodecsAreKnownToQtOnceMade();
    void newArraysBelongToTheCall();
    void withoutInterpreterNothingIsRaised();
};

void tst_ByteArray::codecsAreMadeOnceForTwoThreads()
{
    // Both threads ask for the codecs before anyone has made them; each
    // must get the one registered codec and convert with it.
    QSemaphore start;
    std::atomic<int> failures{0};
    // One row per thread, so the writes need no lock; the rows are compared only after both
    // threads have ended.
    QTextCodec *seen[2][2] = {};
    auto work = [&](int slot) {
        start.acquire();
        for (int i = 0; i < 200; ++i) {
            QTextCodec *hex = Codec8::codecForScriptName(QStringLiteral("Hex"));
            QTextCodec *base64 = Codec8::codecForScriptName(QStringLiteral("base64"));
            // Encodes and decodes again with a non-ASCII letter: "ä1" is C3 A4 31 in UTF-8, thus
            // "c3a431" in hex.
            if (!hex || !base64 || hex->toUnicode(hex->fromUnicode(QStringLiteral("ä1")))
                                       != QStringLiteral("ä1")
                || base64->toUnicode(base64->fromUnicode(QStringLiteral("ä1")))
                       != QStringLiteral("ä1"))
                ++failures;
            seen[slot][0] = hex;
            seen[slot][1] = base64;
        }
    };
    // Both threads block on the semaphore until release(2), which makes their first lookups likely
    // to overlap.
    std::unique_ptr<QThread> first(QThread::create(work, 0));
    std::unique_ptr<QThread> second(QThread::create(work, 1));
    first->start();
    second->start();
    start.release(2);
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    QCOMPARE(failures.load(), 0);
    QCOMPARE(seen[0][0], seen[1][0]);
    QCOMPARE(seen[0][1], seen[1][1]);
    QCOMPARE(QTextCodec::codecForMib(Codec8::CHexCodec::Mib), seen[0][0]);
}

void tst_ByteArray::construction_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // hex of the bytes, or "error: ..."
    // A single number is a length, and the new bytes are all zero.
    QTest::newRow("length") << "hex(new ByteArray(3))" << "000000";
    QTest::newRow("length zero") << "hex(new ByteArray(0))" << "";
    QTest::newRow("negative length")
        << "new ByteArray(-2)" << "error: Initial array length cannot be negative.";
    QTest::newRow("object is no length")
        << "new ByteArray({})" << "error: Invalid argument was passed to ByteArray constructor";
    QTest::newRow("undefined is no length")
        << "new ByteArray(undefined)"
        << "error: Invalid argument was passed to ByteArray constructor";
    // The letter ä takes two bytes in UTF-8 (C3 A4) but one in Latin-1 (E4), so these rows show
    // which codec was used.
    QTest::newRow("text as UTF-8") << "hex(new ByteArray('aä'))" << "61c3a4";
    QTest::newRow("text and codec")
        << "hex(new ByteArray('aä', 'ISO-8859-1'))" << "61e4";
    QTest::newRow("unknown codec is UTF-8")
        << "hex(new ByteArray('ä', 'no-such-codec'))" << "c3a4";
    // Encoding happens twice in this row: the codec turns 'AB' into the digits "4142", and hex()
    // then shows those four characters as 34 31 34 32. The base64 row works alike: 'Hi' becomes
    // "SGk=", shown as 53 47 6b 3d.
    QTest::newRow("hex codec") << "hex(new ByteArray('AB', 'Hex'))" << "34313432";
    QTest::newRow("base64 codec") << "hex(new ByteArray('Hi', 'base64'))" << "53476b3d";
    QTest::newRow("concatenation")
        << "hex(new ByteArray(new ByteArray('ab'), new ByteArray('c')))" << "616263";
    QTest::newRow("array and object")
        << "new ByteArray(new ByteArray('ab'), {})"
        << "error: Invalid arguments were passed to ByteArray constructor";
    QTest::newRow("no arguments")
        << "new ByteArray()" << "error: Invalid number of arguments passed to ByteArray constructor";
    QTest::newRow("three arguments")
        << "new ByteArray(1, 2, 3)"
        << "error: Invalid number of arguments passed to ByteArray constructor";
}

void tst_ByteArray::construction()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    ArrayCall call;
    QCOMPARE(call.runText(script), expected);
}

void tst_ByteArray::constructionFromNativeSide()
{
    Call call;
    auto *first = new SByteArray(call.frame.get(), &call.log, QByteArray("ab"), nullptr);
    // The copy takes over the frame as well as the bytes, and is registered with the call's
    // collector as the last check shows; hence nothing is deleted here.
    auto *copy = new SByteArray(*first);
    QCOMPARE(copy->bytes(), QByteArray("ab"));
    QCOMPARE(copy->getEnvironment(), call.frame.get());
    SByteArray other(nullptr, nullptr, QByteArray("xyz"), nullptr);
    *copy = other;
    QCOMPARE(copy->bytes(), QByteArray("xyz"));
    QCOMPARE(copy->getEnvironment(), call.frame.get()); // assignment copies the bytes only
    QCOMPARE(first->objectName(), QStringLiteral("ByteArray"));
    QVERIFY(call.collector()->holds(copy));
}

void tst_ByteArray::putAt_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sets byte") << "a.putAt(1, 255); hex(a)" << "00ff00";
    QTest::newRow("reads byte") << "a.putAt(2, 200); a.getAt(2)" << "200";
    QTest::newRow("value 256") << "a.putAt(0, 256)" << "error: Value is out of range [0..255].";
    QTest::newRow("value -1") << "a.putAt(0, -1)" << "error: Value is out of range [0..255].";
    // This is 2 to the power 32, which would become 0 if it were cut to 32 bits before the range
    // check.
    QTest::newRow("huge value")
        << "a.putAt(0, 4294967296)" << "error: Value is out of range [0..255].";
    // A rejected write must leave the old byte in place.
    QTest::newRow("value kept after error")
        << "a.putAt(0, 7); try { a.putAt(0, 256); } catch (e) {} a.getAt(0)" << "7";
    QTest::newRow("index = size") << "a.putAt(3, 1)" << "error: Index is out of range.";
    QTest::newRow("negative index") << "a.putAt(-1, 1)" << "error: Index is out of range.";
    QTest::newRow("getAt past end") << "a.getAt(3)" << "error: Index is out of range.";
    QTest::newRow("size and length") << "a.size + ',' + a.length" << "3,3";
}

void tst_ByteArray::putAt()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    ArrayCall call;
    call.run(QStringLiteral("var a = new ByteArray(3);"));
    QCOMPARE(call.runText(script), expected);
}

void tst_ByteArray::subArray_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole copy") << "hex(a.getSubArray(0, a.size))" << "6162636465";
    QTest::newRow("middle") << "hex(a.getSubArray(1, 2))" << "6263";
    // A start at the last byte with length 0 is a valid empty part, while a start equal to the
    // size is an error even for length 0.
    QTest::newRow("empty from last") << "hex(a.getSubArray(4, 0))" << "";
    // Length -1 means up to the end: from index 2 of 5 bytes it gives the three bytes "cde". Other
    // negative lengths such as -2 are refused.
    QTest::newRow("negative length to end") << "hex(a.getSubArray(2, -1))" << "636465";
    QTest::newRow("start = size") << "a.getSubArray(5, 0)" << "error: Index is out of range.";
    QTest::newRow("past end") << "a.getSubArray(3, 3)" << "error: Index is out of range.";
    QTest::newRow("negative start") << "a.getSubArray(-1, 1)" << "error: Index is out of range.";
    QTest::newRow("negative below start")
        << "a.getSubArray(1, -2)" << "error: Index is out of range.";
    QTest::newRow("copy is separate")
        << "var b = a.getSubArray(0, 2); b.putAt(0, 65); hex(a) + ',' + hex(b)"
        << "6162636465,4162";
}

void tst_ByteArray::subArray()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    ArrayCall call;
    call.run(QStringLiteral("var a = new ByteArray('abcde');"));
    QCOMPARE(call.runText(script), expected);
}

void tst_ByteArray::toStringReplacesInvalidSequences()
{
    ArrayCall call;
    // The literal is split because \xff followed by b would be read as one longer hex escape. FF
    // never occurs in UTF-8 and C3 opens a two-byte sequence that is cut off here, so each gives
    // one question mark.
    auto *array = new SByteArray(call.frame.get(), &call.log, QByteArray("a\xff" "b\xc3", 4),
                                 &call.engine);
    call.exposeArray(QStringLiteral("a"), array);
    QCOMPARE(call.runText(QStringLiteral("a.toString()")), QStringLiteral("a?b?"));
    QCOMPARE(call.runText(QStringLiteral("String(a) + a")), QStringLiteral("a?b?a?b?"));
    QCOMPARE(call.runText(QStringLiteral("a.toString('UTF-8')")), QStringLiteral("a?b?"));
    QCOMPARE(call.runText(QStringLiteral("new ByteArray('grün').toString()")),
             QStringLiteral("grün"));
    QCOMPARE(call.runText(QStringLiteral("new ByteArray('grün', 'ISO-8859-1').toString('latin1')")),
             QStringLiteral("grün"));
}

void tst_ByteArray::convertTo_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hex") << "a.convertTo('Hex').toString()" << "00ff41";
    QTest::newRow("HEX") << "a.convertTo('HEX').toString()" << "00ff41";
    QTest::newRow("hex small") << "a.convertTo('hex').toString()" << "00ff41";
    QTest::newRow("base64") << "a.convertTo('Base64').toString()" << "AP9B";
    QTest::newRow("BASE64") << "a.convertTo('BASE64').toString()" << "AP9B";
    QTest::newRow("other name") << "a.convertTo('UTF-8') === null" << "true";
    QTest::newRow("no name") << "a.convertTo() === null" << "true";
    QTest::newRow("padding")
        << "new ByteArray('ab').convertTo('base64').toString()" << "YWI=";
}

void tst_ByteArray::convertTo()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    ArrayCall call;
    // The explicit length 3 is needed because the first byte is zero and would otherwise end the
    // string at once. In base64 the bits of 00 FF 41 regroup to 0, 15, 61, 1, which is "AP9B".
    call.exposeArray(QStringLiteral("a"), new SByteArray(call.frame.get(), &call.log,
                                                         QByteArray("\x00\xff" "A", 3),
                                                         &call.engine));
    QCOMPARE(call.runText(script), expected);
}

void tst_ByteArray::hexCodecRoundTrip_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("text");
    QTest::newRow("hex ascii") << "Hex" << "Job 42";
    QTest::newRow("hex umlauts") << "Hex" << "Grüße, 東京";
    QTest::newRow("base64") << "Base64" << "Grüße, 東京";
    QTest::newRow("hex empty") << "Hex" << "";
}

void tst_ByteArray::hexCodecRoundTrip()
{
    QFETCH(QString, codec);
    QFETCH(QString, text);
    ArrayCall call;
    // Passing both strings to one arg() call replaces them in a single pass, so a percent sign in
    // the text cannot be taken for a placeholder.
    const QString script = QStringLiteral("new ByteArray(%1, %2).toString(%2)").arg(js(text), js(codec));
    QCOMPARE(call.runText(script), text);
    if (codec == QLatin1String("Hex")) {
        // A round trip alone would also pass if both directions shared a mistake, so the digits
        // are compared with Qt's own lower-case hex.
        const QString digits = call.runText(
            QStringLiteral("new ByteArray(%1, 'Hex').toString('latin1')").arg(js(text)));
        QCOMPARE(digits, QString::fromLatin1(text.toUtf8().toHex()));
    }
}

void tst_ByteArray::hexCodecDropsUpperCaseDigits()
{
    QTextCodec *codec = Codec8::CHexCodec::instance();
    QTextCodec::ConverterState state;
    // 4a gives J and 42 gives B; the capitals A and B between them are skipped and counted as the
    // two invalid characters, leaving no half pair behind.
    const QByteArray input("4aAB42", 6);
    QCOMPARE(codec->toUnicode(input.constData(), int(input.size()), &state), QStringLiteral("JB"));
    QCOMPARE(state.invalidChars, qsizetype(2));
    QCOMPARE(state.remainingChars, qsizetype(0));
    ArrayCall call;
    QCOMPARE(call.runText(QStringLiteral("new ByteArray('4aAB42', 'latin1').toString('Hex')")),
             QStringLiteral("JB"));
}

void tst_ByteArray::base64CodecDropsForeignBytes()
{
    QTextCodec *codec = Codec8::CBase64Codec::instance();
    QTextCodec::ConverterState state;
    // The line break and the asterisk are the two invalid characters; the padding sign is not
    // counted.
    const QByteArray input("SGVs\nbG8=*");
    QCOMPARE(codec->toUnicode(input.constData(), int(input.size()), &state),
             QStringLiteral("Hello"));
    QCOMPARE(state.invalidChars, qsizetype(2));
    QCOMPARE(codec->fromUnicode(QStringLiteral("Hello")), QByteArray("SGVsbG8="));
}

void tst_ByteArray::ownCodecsAreKnownToQtOnceMade()
{
    QTextCodec *hex = Codec8::codecForScriptName(QStringLiteral("hEx"));
    QVERIFY(hex);
    QCOMPARE(hex, Codec8::CHexCodec::instance());
    QCOMPARE(hex->name(), QByteArray("Hex"));
    QCOMPARE(QTextCodec::codecForName("Hex"), hex);
    QCOMPARE(QTextCodec::codecForMib(3000), hex);
    QTextCodec *base64 = Codec8::codecForScriptName(QStringLiteral("Base64"));
    QCOMPARE(base64, Codec8::CBase64Codec::instance());
    QCOMPARE(QTextCodec::codecForMib(3001), base64);
    QCOMPARE(Codec8::codecForScriptName(QStringLiteral("UTF-16"))->name(), QByteArray("UTF-16"));
    // The lookup itself reports an unknown name with null; falling back to UTF-8 is done by the
    // array's constructor.
    QVERIFY(!Codec8::codecForScriptName(QStringLiteral("no-such-codec")));
    QVERIFY(!Codec8::codecForScriptName(QString()));
    QCOMPARE(Codec8::defaultCodec()->name(), QByteArray("UTF-8"));
}

void tst_ByteArray::newArraysBelongToTheCall()
{
    ArrayCall call;
    const QJSValue value = call.run(QStringLiteral("new ByteArray('abc').getSubArray(0, 1)"));
    SByteArray *part = SByteArray::fromScriptValue(value);
    QVERIFY(part);
    QVERIFY(call.collector()->holds(part));
    // The call's collector holds the part, so the engine must not delete it too.
    QCOMPARE(QJSEngine::objectOwnership(part), QJSEngine::CppOwnership);
}

void tst_ByteArray::withoutInterpreterNothingIsRaised()
{
    SByteArray array(nullptr, nullptr, QByteArray("ab"), nullptr);
    // Without an engine there is nowhere to raise an error: a bad read gives 0 and a bad write
    // changes nothing.
    QCOMPARE(array.getAt(5), 0);
    array.putAt(0, 300);
    QCOMPARE(array.bytes(), QByteArray("ab"));
    QVERIFY(!array.subArray(3, 1));
    // The range is valid here, but a script value cannot be made without an engine.
    QVERIFY(array.getSubArray(0, 1).isNull());
    QVERIFY(array.convertTo(QStringLiteral("hex")).isNull());
    // converted() works natively and needs no engine; the caller frees its result.
    std::unique_ptr<SByteArray> converted(array.converted(QStringLiteral("hex")));
    QVERIFY(converted);
    QCOMPARE(converted->bytes(), QByteArray("6162"));
    // An array of no call given to a script is the script engine's.
    QJSEngine engine;
    // With an engine but no frame no collector holds it, so wrapping it hands it to the engine,
    // and the test must not delete it.
    auto *loose = new SByteArray(nullptr, nullptr, QByteArray("x"), &engine);
    const QJSValue value = SByteArray::scriptValue(&engine, loose);
    QCOMPARE(QJSEngine::objectOwnership(loose), QJSEngine::JavaScriptOwnership);
    QCOMPARE(SByteArray::fromScriptValue(value), loose);
    // A script gets an error for a negative length; here it just results in an empty array.
    SByteArray negative(nullptr, nullptr, -3, nullptr);
    QCOMPARE(negative.size(), 0);
}

QTEST_GUILESS_MAIN(tst_ByteArray)
#include "tst_bytearray.moc"
