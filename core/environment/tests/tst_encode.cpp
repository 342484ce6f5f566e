/*
 * Checks the text conversions of Encode: guessing the encoding of unknown bytes, converting with
 * named codecs, cleaning file names and paths, and packing text into mail header words and back.
 * Most tests run over rows of input and expected output, and where several functions take the same
 * arguments a number in the row picks the one to call. Fixed byte sequences pin the exact output,
 * while round trips feed the result of one function to its counterpart. The last two tests run
 * very long inputs and many threads at once. No test depends on the result of another.
 */
#include "core/environment/encode.h"
#include "tests/support/logcapture.h"
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using Tamsel::Encode;

namespace {

// Takes the length explicitly so that zero bytes survive: "\xFF\xFE\x41\x00" with 4 keeps its last
// byte, which a constructor that looks for the end of the string would drop. The length must not
// exceed the literal, or the copy reads past it.
QByteArray bytes(const char *data, int length)
{
    return QByteArray(data, length);
}

// Stops at the first zero byte, so tests that need a zero character append QChar(0) themselves.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Encode::toUtf16 is expected to write the byte order of the machine, so the expected bytes have
// to be chosen at run time.
bool littleEndianHost()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian;
}

// Encoded words are separated by CR LF and a blank. Splitting at LF leaves a CR at the end of a
// piece and a blank at the start of the next, which the caller has to trim.
QList<QByteArray> splitWords(const QByteArray &encoded)
{
    return encoded.split('\n');
}

} // namespace

// Qt Test finds the tests through the meta-object, so a new test runs only when it is declared
// among the private slots.
class tst_Encode : public QObject
{
    Q_OBJECT

private slots:
    void detection_data();
    void detection();
    void macRomanScore_data();
    void macRomanScore();
    void byteOrderMarks_data();
    void byteOrderMarks();
    void utf8Validity_data();
    void utf8Validity();
    void utf8IntoReusedBuffer();
    void encodingWritesMarksOnlyWhereAsked_data();
    void encodingWritesMarksOnlyWhereAsked();
    void roundTrip_data();
    void roundTrip();
    void utfRoundTripWithAndWithoutMark();
    void fromUtf16HonoursItsMark();
    void lengthArguments();
    void localFilepath_data();
    void localFilepath();
    void shiftJis();
    void shiftJisKeepsAsciiControls();
    void isoJapaneseChunksStandAlone();
    void macRoman();
    void validEncoding_data();
    void validEncoding();
    void unknownCodec();
    void handleFunctions_data();
    void handleFunctions();
    void nameCleaners_data();
    void nameCleaners();
    void pathHelpers();
    void quotedPrintable_data();
    void quotedPrintable();
    void separatePart_data();
    void separatePart();
    void headerDecode_data();
    void headerDecode();
    void headerEncode_data();
    void headerEncode();
    void headerRoundTrip_data();
    void headerRoundTrip();
    void headerEncodeUnknownCharsetKeepsText();
    void hostileInputIsBounded();
    void concurrentUse();
};

// ---- Detection --------------------------------------------------------------

void tst_Encode::detection_data()
{
    // The expected texts describe a chain of guesses: a UTF-16 mark, a UTF-8 mark, valid UTF-8,
    // bytes that score as Mac Roman, and finally Latin-1, which accepts any byte.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("plain.pdf") << u("plain.pdf");
    // The mark chooses the byte order and is then removed, so both orders give the same single
    // letter.
    QTest::newRow("utf16 le mark") << bytes("\xFF\xFE\x41\x00", 4) << u("A");
    QTest::newRow("utf16 be mark") << bytes("\xFE\xFF\x00\x41", 4) << u("A");
    QTest::newRow("utf16 mark only") << bytes("\xFF\xFE", 2) << QString();
    QTest::newRow("utf8 mark") << bytes("\xEF\xBB\xBF\x41", 4) << u("A");
    // The mark settles the choice. The invalid byte after it becomes U+FFFD and does not send the
    // whole text on to the later guesses.
    QTest::newRow("utf8 mark then invalid")
        << bytes("\xEF\xBB\xBF\x41\xFF", 5) << (u("A") + QChar(0xFFFD));
    QTest::newRow("valid utf8") << bytes("\xC3\xA9", 2) << u("é");
    QTest::newRow("valid utf8 japanese") << u("日本語.pdf").toUtf8() << u("日本語.pdf");
    // E9 announces a three-byte sequence in UTF-8 but nothing follows, so the UTF-8 guess fails.
    // The Mac Roman score is -1, which leaves Latin-1.
    QTest::newRow("latin1 word") << bytes("\x63\x61\x66\xE9", 4) << u("café");
    QTest::newRow("mac roman grave") << bytes("\x64\x8F\x73", 3) << u("dès");
    // 8E scores 1, which is too little for Mac Roman, so Latin-1 turns it into the control
    // character U+008E. The literal is split because "b" is a hex digit and would otherwise be
    // read as part of the escape.
    QTest::newRow("mac roman score one is latin1")
        << bytes("a\x8E" "b", 3) << (u("a") + QChar(0x8E) + u("b"));
    QTest::newRow("truncated utf8 is latin1") << bytes("caf\xC3", 4) << u("cafÃ");
    // The chain knows nothing of Shift-JIS: these bytes score as Mac Roman.
    QTest::newRow("shift-jis falls to the chain")
        << bytes("\x93\xFA\x96\x7B", 4) << u("ì˙ñ{");
}

// Three functions, each with a byte array and with a pointer and length, must agree on every row.
// fromLocalFilepath is tested apart because it does not guess: for the bytes of "café" in Latin-1
// it gives U+FFFD in place of the last letter.
void tst_Encode::detection()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(Encode::fromUnknownText(data), expected);
    QCOMPARE(Encode::fromUnknownFilepath(data), expected);
    QCOMPARE(Encode::fromLocalText(data), expected);
    QCOMPARE(Encode::fromUnknownText(data.constData(), int(data.size())), expected);
    QCOMPARE(Encode::fromUnknownFilepath(data.constData(), int(data.size())), expected);
    QCOMPARE(Encode::fromLocalText(data.constData(), int(data.size())), expected);
}

void tst_Encode::macRomanScore_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("score");
    QTest::addColumn<bool>("seems");

    // The rows show how the score adds up: ASCII counts nothing, one 8E gives 1 and two give 2,
    // while E9 takes 1 away. The text counts as Mac Roman from 2 upwards.
    QTest::newRow("empty") << QByteArray() << qint64(0) << false;
    QTest::newRow("ascii only") << QByteArray("abc") << qint64(0) << false;
    QTest::newRow("latin1 e acute") << bytes("\x63\x61\x66\xE9", 4) << qint64(-1) << false;
    QTest::newRow("mac e grave") << bytes("\x64\x8F\x73", 3) << qint64(4) << true;
    QTest::newRow("mac e acute") << bytes("\x8E", 1) << qint64(1) << false;
    QTest::newRow("two mac e acute") << bytes("\x8E\x8E", 2) << qint64(2) << true;
    // Runs all 128 bytes from 80 to FF through the score at once. The total of -13 catches a
    // changed weight even for a byte that no other row uses.
    QTest::newRow("every high byte")
        << [] {
               QByteArray all;
               // The counter is an int because an 8-bit one would wrap around at FF and the loop
               // would never end.
               for (int value = 0x80; value <= 0xFF; ++value)
                   all.append(char(value));
               return all;
           }()
        << qint64(-13) << false;
}

void tst_Encode::macRomanScore()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, score);
    QFETCH(bool, seems);
    QCOMPARE(Encode::macRomanScore(data), score);
    QCOMPARE(Encode::seemsMacRoman(data), seems);
}

void tst_Encode::byteOrderMarks_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("utf16");
    QTest::addColumn<bool>("utf8");

    // A mark counts only when it is complete and stands at the very start. The rows cover cut-off
    // marks, a wrong pair and a mark that comes later.
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("FF FE") << bytes("\xFF\xFE", 2) << true << false;
    QTest::newRow("FE FF") << bytes("\xFE\xFF", 2) << true << false;
    QTest::newRow("FF alone") << bytes("\xFF", 1) << false << false;
    // Both bytes have to be looked at as a pair: FE may come first or second, but not twice.
    QTest::newRow("FE FE") << bytes("\xFE\xFE", 2) << false << false;
    QTest::newRow("EF BB") << bytes("\xEF\xBB", 2) << false << false;
    QTest::newRow("EF BB BF") << bytes("\xEF\xBB\xBF", 3) << false << true;
    QTest::newRow("EF BB BF text") << bytes("\xEF\xBB\xBFxy", 5) << false << true;
    QTest::newRow("mark later") << bytes("a\xFF\xFE", 3) << false << false;
}

void tst_Encode::byteOrderMarks()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, utf16);
    QFETCH(bool, utf8);
    QCOMPARE(Encode::hasUtf16Bom(data), utf16);
    QCOMPARE(Encode::hasUtf8Bom(data), utf8);
}

void tst_Encode::utf8Validity_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");

    // Nothing in an empty input breaks the rules, so it counts as valid.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("two bytes") << bytes("\xC3\xA9", 2) << true;
    QTest::newRow("four bytes") << bytes("\xF0\x9F\x98\x80", 4) << true;
    // The mark is itself a well-formed three-byte character and needs no special treatment here.
    QTest::newRow("with mark") << bytes("\xEF\xBB\xBFok", 5) << true;
    // A sequence that the end of the data cuts off is invalid, not merely incomplete.
    QTest::newRow("truncated at end") << bytes("ab\xC3", 3) << false;
    QTest::newRow("truncated four bytes") << bytes("\xF0\x9F\x98", 3) << false;
    QTest::newRow("lone continuation") << bytes("\x80", 1) << false;
    // C0 AF spells "/" (2F) in two bytes. Accepting it would give one character two spellings, and
    // a search for the byte 2F would miss the longer one.
    QTest::newRow("overlong slash") << bytes("\xC0\xAF", 2) << false;
    // ED A0 80 would decode to U+D800, a lone surrogate, which UTF-8 does not allow.
    QTest::newRow("surrogate") << bytes("\xED\xA0\x80", 3) << false;
    // F4 90 80 80 works out to 110000 in hex, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << bytes("\xF4\x90\x80\x80", 4) << false;
    QTest::newRow("byte FF") << bytes("a\xFF" "b", 3) << false;
}

// The dedicated check and the general one with the codec name "UTF-8" must give the same answer.
void tst_Encode::utf8Validity()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QCOMPARE(Encode::isValidUtf8(data), valid);
    QCOMPARE(Encode::isValidEncoding("UTF-8", data), valid);
}

// ---- Encoding and byte-order marks ------------------------------------------

// The kept buffer takes each text whole, whatever it held before, and gives
// what QString::toUtf8 gives (a lone surrogate included).
void tst_Encode::utf8IntoReusedBuffer()
{
    // The order matters: a long text, a short one and an empty one follow each other, so bytes
    // left over from an earlier text would show. The fourth text mixes characters of two, three
    // and four bytes with ASCII.
    const QString texts[] = {
        QStringLiteral("a rather long plain ASCII text first"),
        QStringLiteral("short"),
        QString(),
        u("Gr\xc3\xbc\xc3\x9f" "e \xe6\xb5\x81\xe3\x82\x8c \xf0\x9f\x93\x84"),
        QStringLiteral("ascii again"),
        QString(QChar(0xd800)) + QStringLiteral("x"),
        QStringLiteral("e\u0301 and \u00e9"),
    };
    // Starts with content so that the very first call, too, has to replace the buffer and not
    // append to it.
    std::string buffer = "left over from before";
    for (const QString &text : texts) {
        Encode::toUtf8Into(text, buffer);
        // The comparison covers the full size of the buffer, so a correct start followed by old
        // bytes does not pass.
        QCOMPARE(QByteArray(buffer.data(), qsizetype(buffer.size())), text.toUtf8());
    }
}

void tst_Encode::encodingWritesMarksOnlyWhereAsked_data()
{
    // The number in the first column is the case label in the switch of the test below. Both lists
    // have to be changed together.
    QTest::addColumn<int>("function");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    // "A" is FF FE 41 00 on a little-endian machine and FE FF 00 41 on a big-endian one.
    const QByteArray utf16A = littleEndianHost() ? bytes("\xFF\xFE\x41\x00", 4)
                                                 : bytes("\xFE\xFF\x00\x41", 4);
    const QByteArray utf16Mark = utf16A.left(2);

    QTest::newRow("toUtf8 without mark") << 0 << u("é") << bytes("\xC3\xA9", 2);
    QTest::newRow("toUtf8 with mark") << 1 << u("é") << bytes("\xEF\xBB\xBF\xC3\xA9", 5);
    // The mark is written even when there is no text after it. toUtf16 does the same two rows
    // further down.
    QTest::newRow("toUtf8 empty with mark") << 1 << QString() << bytes("\xEF\xBB\xBF", 3);
    QTest::newRow("toUtf8 empty without mark") << 0 << QString() << QByteArray();
    QTest::newRow("toUtf16") << 2 << u("A") << utf16A;
    QTest::newRow("toUtf16 empty") << 2 << QString() << utf16Mark;
    QTest::newRow("toLocalFilepath") << 3 << u("é") << bytes("\xC3\xA9", 2);
    QTest::newRow("toUnknownFilepath") << 4 << u("é") << bytes("\xC3\xA9", 2);
    QTest::newRow("toUnknownText") << 5 << u("é") << bytes("\xC3\xA9", 2);
    // Latin-1 has "é" as E9 but lacks the euro sign, which becomes a question mark.
    QTest::newRow("toLatin1") << 6 << u("é€") << bytes("\xE9?", 2);
    // Local text comes out as the single byte E9, while toUnknownText gives the two UTF-8 bytes
    // for the same letter.
    QTest::newRow("toLocalText") << 7 << u("é") << bytes("\xE9", 1);
    QTest::newRow("toMacRoman") << 8 << u("é") << bytes("\x8E", 1);
    QTest::newRow("toShiftJis") << 9 << u("日本") << bytes("\x93\xFA\x96\x7B", 4);
    // toEncoding writes a mark for "UTF-8", unlike toUtf8 with false. Code that moves from one to
    // the other gets three more bytes at the start.
    QTest::newRow("toEncoding UTF-8") << 10 << u("A") << bytes("\xEF\xBB\xBF\x41", 4);
    QTest::newRow("toEncoding UTF-16") << 11 << u("A") << utf16A;
    // A codec name that states the byte order writes no mark, since the order is already known.
    QTest::newRow("toEncoding UTF-16BE") << 12 << u("A") << bytes("\x00\x41", 2);
    QTest::newRow("toEncoding UTF-16LE") << 13 << u("A") << bytes("\x41\x00", 2);
    QTest::newRow("toEncoding latin1") << 14 << u("é") << bytes("\xE9", 1);
}

void tst_Encode::encodingWritesMarksOnlyWhereAsked()
{
    QFETCH(int, function);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QByteArray got;
    switch (function) {
    case 0: got = Encode::toUtf8(text, false); break;
    case 1: got = Encode::toUtf8(text, true); break;
    case 2: got = Encode::toUtf16(text); break;
    case 3: got = Encode::toLocalFilepath(text); break;
    case 4: got = Encode::toUnknownFilepath(text); break;
    case 5: got = Encode::toUnknownText(text); break;
    case 6: got = Encode::toLatin1(text); break;
    case 7: got = Encode::toLocalText(text); break;
    case 8: got = Encode::toMacRoman(text); break;
    case 9: got = Encode::toShiftJis(text); break;
    case 10: got = Encode::toEncoding("UTF-8", text); break;
    case 11: got = Encode::toEncoding("UTF-16", text); break;
    case 12: got = Encode::toEncoding("UTF-16BE", text); break;
    case 13: got = Encode::toEncoding("UTF-16LE", text); break;
    case 14: got = Encode::toEncoding("ISO-8859-1", text); break;
    default: QFAIL("unknown function");
    }
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
}

void tst_Encode::roundTrip_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("text");

    // Each text uses only characters its codec has. Any other character would come back as a
    // substitute and the round trip would fail.
    QTest::newRow("utf-8") << QByteArray("UTF-8") << u("Grüße 日本 😀");
    QTest::newRow("utf-16") << QByteArray("UTF-16") << u("Grüße 日本 😀");
    QTest::newRow("utf-16be") << QByteArray("UTF-16BE") << u("Grüße 日本");
    QTest::newRow("utf-32") << QByteArray("UTF-32") << u("Grüße 😀");
    QTest::newRow("latin-1") << QByteArray("ISO-8859-1") << u("café ÄÖÜ ß ÿ");
    QTest::newRow("apple roman") << QByteArray("Apple Roman") << u("café ÄÖÜ ß ™ ∑ π");
    // Includes half-width katakana, which take one byte, and the backslash and tilde, which some
    // Shift-JIS tables read as a yen sign and an overline.
    QTest::newRow("shift-jis") << QByteArray("Shift-JIS") << u("日本語のテキスト ｶﾀｶﾅ \\~ abc");
    QTest::newRow("iso-2022-jp") << QByteArray("ISO-2022-JP") << u("日本語 abc かな");
    // The text ends while the codec is in double-byte mode, so the encoder has to switch back to
    // ASCII after the last character.
    QTest::newRow("iso-2022-jp ending in kanji") << QByteArray("ISO-2022-JP") << u("漢字");
    // The euro sign and the low quotation mark lie in the range 80 to 9F, where windows-1252
    // differs from Latin-1.
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << u("€ „quoted“");
    QTest::newRow("empty") << QByteArray("Shift-JIS") << QString();
}

// What the encoder writes must also pass the validity check of the same codec, in addition to
// reading back as the same text through both overloads.
void tst_Encode::roundTrip()
{
    QFETCH(QByteArray, codec);
    QFETCH(QString, text);
    const QByteArray encoded = Encode::toEncoding(codec, text);
    QCOMPARE(Encode::fromEncoding(codec, encoded), text);
    QCOMPARE(Encode::fromEncoding(codec, encoded.constData(), int(encoded.size())), text);
    QVERIFY(Encode::isValidEncoding(codec, encoded));
}

void tst_Encode::utfRoundTripWithAndWithoutMark()
{
    const QString text = u("Zürich 東京 😀");
    // The readers have to give the same text in both rounds, so a mark must neither stay in the
    // result as U+FEFF nor be required.
    for (bool mark : {false, true}) {
        const QByteArray utf8 = Encode::toUtf8(text, mark);
        QCOMPARE(Encode::hasUtf8Bom(utf8), mark);
        QCOMPARE(Encode::fromUtf8(utf8), text);
        QCOMPARE(Encode::useUtf8Codec(utf8), text);
        QCOMPARE(Encode::fromUnknownText(utf8), text);
        QCOMPARE(Encode::fromLocalFilepath(utf8), text);
    }
    const QByteArray utf16 = Encode::toUtf16(text);
    QVERIFY(Encode::hasUtf16Bom(utf16));
    QCOMPARE(Encode::useUtf16Codec(utf16), text);
    QCOMPARE(Encode::fromUnknownText(utf16), text);
    QCOMPARE(Encode::fromLocalFilepath(utf16), text);
    // The length counts 16-bit units, not bytes, hence the division by two. The mark is included
    // in the count.
    QCOMPARE(Encode::fromUtf16(reinterpret_cast<const ushort *>(utf16.constData()),
                               int(utf16.size() / 2)),
             text);
    // Without a mark the UTF-16 codec reads host order.
    QCOMPARE(Encode::useUtf16Codec(utf16.mid(2)), text);
}

void tst_Encode::fromUtf16HonoursItsMark()
{
    // The values are numbers in host order, so FEFF is a mark that fits the machine. The -1 means
    // that the text runs up to the first zero unit, which is why the arrays end in 0.
    const ushort host[] = {0xFEFF, 0x0041, 0x00E9, 0};
    QCOMPARE(Encode::fromUtf16(host, -1), u("Aé"));
    // A mark read as FFFE says that the units are byte-swapped: 4100 has to be turned into 0041 to
    // give "A".
    const ushort swapped[] = {0xFFFE, 0x4100, 0xE900, 0};
    QCOMPARE(Encode::fromUtf16(swapped, -1), u("Aé"));
    const ushort plain[] = {0x0041, 0x0042, 0};
    QCOMPARE(Encode::fromUtf16(plain, -1), u("AB"));
    // A length of 1 stops after the first unit although more text follows.
    QCOMPARE(Encode::fromUtf16(plain, 1), u("A"));
    // A null pointer gives an empty text even with -1, where the length would otherwise have to be
    // searched for.
    QCOMPARE(Encode::fromUtf16(nullptr, -1), QString());
    QCOMPARE(Encode::fromUtf16(plain, 0), QString());
    // A UTF-16 text with an odd trailing byte ends in U+FFFD, nothing is hidden.
    QCOMPARE(Encode::useUtf16Codec(bytes("\xFF\xFE\x41\x00\x42", 5)), u("A") + QChar(0xFFFD));
}

void tst_Encode::lengthArguments()
{
    // Seven characters with a zero in the middle tell the length rules apart: -1 stops at the zero
    // and gives "abc", 7 keeps everything and 2 cuts the text short.
    const char data[] = "abc\0def";
    QCOMPARE(Encode::fromUtf8(data, -1), u("abc"));
    // The expected text is built with a length because u() would end at the zero as well.
    QCOMPARE(Encode::fromUtf8(data, 7), QString::fromLatin1(data, 7));
    QCOMPARE(Encode::fromUtf8(data, 2), u("ab"));
    QCOMPARE(Encode::fromLatin1(data, -1), u("abc"));
    QCOMPARE(Encode::fromUnknownText(data, -1), u("abc"));
    QCOMPARE(Encode::fromLocalFilepath(data, -1), u("abc"));
    QCOMPARE(Encode::fromUtf8(nullptr, -1), QString());
    // A null pointer wins over a positive length, so nothing is read from it.
    QCOMPARE(Encode::fromLatin1(nullptr, 5), QString());
    QCOMPARE(Encode::fromUnknownText(nullptr, -1), QString());
    // The length counts bytes of the input, not characters: one byte makes one letter in Mac
    // Roman, while the next check needs two bytes for one kanji.
    QCOMPARE(Encode::fromMacRoman("\x8E\x8F", 1), u("é"));
    QCOMPARE(Encode::fromShiftJis("\x93\xFA\x96\x7B", 2), u("日"));
    QCOMPARE(Encode::fromEncoding("ISO-8859-1", "\xE9xyz", 2), u("éx"));
    QCOMPARE(Encode::fromUtf8(QByteArray(data, 7)), QString::fromLatin1(data, 7));
}

void tst_Encode::localFilepath_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("utf8") << u("Ordner/Bild é.tif").toUtf8() << u("Ordner/Bild é.tif");
    // A UTF-16 mark is honoured for local paths too, although they are otherwise read as UTF-8.
    QTest::newRow("utf16 mark") << Encode::toUtf16(u("a/é")) << u("a/é");
    // Not valid UTF-8: no Mac Roman or Latin-1 guess for local paths.
    QTest::newRow("latin1 bytes") << bytes("caf\xE9", 4) << (u("caf") + QChar(0xFFFD));
}

void tst_Encode::localFilepath()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(Encode::fromLocalFilepath(data), expected);
}

void tst_Encode::shiftJis()
{
    const QString text = u("日本語ファイル名.pdf");
    const QByteArray sjis = Encode::toShiftJis(text);
    // Compares the first three characters with fixed bytes. A round trip alone would not notice an
    // error that both directions make in the same way.
    QCOMPARE(sjis.left(6).toHex(' '), QByteArray("93 fa 96 7b 8c ea"));
    QCOMPARE(Encode::fromShiftJis(sjis), text);
    QCOMPARE(Encode::fromShiftJis(sjis.constData(), int(sjis.size())), text);
    QVERIFY(Encode::isValidEncoding("Shift-JIS", sjis));
    // The first byte, 93, can only continue a sequence in UTF-8, so these bytes cannot be taken
    // for UTF-8 by mistake.
    QVERIFY(!Encode::isValidUtf8(sjis));
    // A lead byte cut off at the end becomes U+FFFD instead of vanishing.
    QCOMPARE(Encode::fromShiftJis(bytes("a\x82", 2)), u("a") + QChar(0xFFFD));
    // The validity check has to reject what the conversion replaces with U+FFFD. Here 82 is a lead
    // byte with nothing after it.
    QVERIFY(!Encode::isValidEncoding("Shift-JIS", bytes("a\x82", 2)));
    // Unassigned and invalid sequences.
    QVERIFY(!Encode::isValidEncoding("Shift-JIS", bytes("\x85\x40", 2)));
    QVERIFY(!Encode::isValidEncoding("Shift-JIS", bytes("\xA0", 1)));
    // The blank cannot be the second half of a character. Only the lead byte is replaced, and the
    // blank is read again as text instead of being swallowed.
    QCOMPARE(Encode::fromShiftJis(bytes("\x82\x20x", 3)), QChar(0xFFFD) + u(" x"));
    // A character Shift-JIS lacks becomes the codec's substitute.
    QCOMPARE(Encode::toShiftJis(u("€")), QByteArray("?"));
}

void tst_Encode::shiftJisKeepsAsciiControls()
{
    QByteArray ascii;
    QString text;
    // Covers all 128 ASCII values, the zero included. The characters are appended one by one
    // because a string literal would end at the zero.
    for (int value = 0; value < 0x80; ++value) {
        ascii.append(char(value));
        text.append(QChar(value));
    }
    QCOMPARE(Encode::fromShiftJis(ascii), text);
    QCOMPARE(Encode::toShiftJis(text).toHex(), ascii.toHex());
}

void tst_Encode::isoJapaneseChunksStandAlone()
{
    // The bytes are a switch to double-byte mode (1B 24 42), the character (46 7C) and the switch
    // back to ASCII (1B 28 42). As each piece ends in ASCII mode, it can be decoded alone or
    // joined to another.
    const QByteArray kanji = Encode::toEncoding("ISO-2022-JP", u("日"));
    QCOMPARE(kanji.toHex(' '), QByteArray("1b 24 42 46 7c 1b 28 42"));
    // A sequence cut off inside a double-byte character is not silently lost.
    QCOMPARE(Encode::fromEncoding("ISO-2022-JP", bytes("\x1B$B\x46", 4)), QString(QChar(0xFFFD)));
    // Text written one character at a time switches back and forth with no
    // character in between; the switches that have no effect are ignored.
    const QByteArray perCharacter("\x1B$B\x46\x7C\x1B(B\x1B$B\x4B\x5C\x1B(B");
    QCOMPARE(Encode::fromEncoding("ISO-2022-JP", perCharacter), u("日本"));
    QVERIFY(Encode::isValidEncoding("ISO-2022-JP", perCharacter));
    // The same bytes packed into a mail header word must decode alike, so the mail code may not be
    // stricter about mode switches than the codec.
    QCOMPARE(Encode::encodedWordDecode("=?ISO-2022-JP?B?" + perCharacter.toBase64() + "?="),
             u("日本"));
    // A word holds its characters in one segment.
    QCOMPARE(Encode::encodedWordEncode(u("日本"), "ISO-2022-JP"),
             "=?ISO-2022-JP?B?" + QByteArray("\x1B$B\x46\x7C\x4B\x5C\x1B(B").toBase64() + "?=");
    // The cut sequence decodes to U+FFFD above and has to count as invalid here.
    QVERIFY(!Encode::isValidEncoding("ISO-2022-JP", bytes("\x1B$B\x46", 4)));
}

void tst_Encode::macRoman()
{
    QCOMPARE(Encode::fromMacRoman(bytes("\x8E\x8F\xA5", 3)), u("éè•"));
    QCOMPARE(Encode::useAppleRomanCodec(bytes("\x80\xA7", 2)), u("Äß"));
    QCOMPARE(Encode::toMacRoman(u("Äß")), bytes("\x80\xA7", 2));
    // A character the codec lacks becomes a question mark, and the text around it is kept.
    QCOMPARE(Encode::toMacRoman(u("a日")), QByteArray("a?"));
    // Every byte has a character in Mac OS Roman.
    QByteArray all;
    for (int value = 0; value < 0x100; ++value)
        all.append(char(value));
    const QString text = Encode::fromMacRoman(all);
    // 256 characters from 256 bytes, none of them U+FFFD, show that each byte stands for a
    // character. Getting the same bytes back afterwards shows that no two bytes share one.
    QCOMPARE(text.size(), 256);
    QVERIFY(!text.contains(QChar(0xFFFD)));
    QCOMPARE(Encode::toMacRoman(text), all);
}

void tst_Encode::validEncoding_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");

    // Latin-1 assigns a character to each byte, so there is nothing it could reject.
    QTest::newRow("latin1 any byte") << QByteArray("ISO-8859-1") << bytes("\xE9\xFF", 2) << true;
    // Three bytes leave half a 16-bit unit at the end.
    QTest::newRow("utf-16 odd length") << QByteArray("UTF-16") << bytes("\x41\x00\x42", 3)
                                       << false;
    QTest::newRow("utf-16 even") << QByteArray("UTF-16") << bytes("\x41\x00", 2) << true;
    // A codec that cannot be found makes the data invalid. The next row shows the same for an
    // empty name.
    QTest::newRow("unknown codec") << QByteArray("x-no-such-codec") << QByteArray("a") << false;
    QTest::newRow("empty codec name") << QByteArray() << QByteArray("a") << false;
    // ISO-2022-JP is a 7-bit encoding, so a byte of 80 has no meaning in it.
    QTest::newRow("iso-2022-jp raw high byte") << QByteArray("ISO-2022-JP") << bytes("a\x80", 2)
                                               << false;
}

void tst_Encode::validEncoding()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QCOMPARE(Encode::isValidEncoding(codec, data), valid);
}

void tst_Encode::unknownCodec()
{
    // An unknown codec gives an empty result in both directions, which looks the same as an empty
    // text. isValidEncoding returns false for such a name and can tell the two apart.
    QCOMPARE(Encode::toEncoding("x-no-such-codec", u("abc")), QByteArray());
    QCOMPARE(Encode::toEncoding(QByteArray(), u("abc")), QByteArray());
    QCOMPARE(Encode::fromEncoding("x-no-such-codec", QByteArray("abc")), QString());
    QCOMPARE(Encode::fromEncoding("x-no-such-codec", "abc", 3), QString());
}

// ---- Names and paths ----------------------------------------------------------

void tst_Encode::handleFunctions_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Holds characters of each kind that the functions treat, so a row shows both what its
    // function replaces and what it must leave alone. The zero is added separately because u()
    // would stop there.
    const QString all = u("a\tb\nc") + QChar(0) + QChar(0x7F) + QChar(0x1F) + u(":/\\*?\"<>|")
                      + QChar(0xFFFD) + QChar(0xFFFC) + u("é");
    // Tab, line feed, zero, 7F and 1F each become an underscore, so 7F counts as a control
    // character although it lies above the printable range.
    QTest::newRow("controls") << 0 << all
                              << (u("a_b_c___:/\\*?\"<>|") + QChar(0xFFFD) + QChar(0xFFFC)
                                  + u("é"));
    QTest::newRow("replacement") << 1 << all
                                 << (u("a\tb\nc") + QChar(0) + QChar(0x7F) + QChar(0x1F)
                                     + u(":/\\*?\"<>|__é"));
    // The remaining four functions change just the middle part, so the unchanged start and end are
    // shared between the rows.
    const QString controls = u("a\tb\nc") + QChar(0) + QChar(0x7F) + QChar(0x1F);
    const QString tail = QString(QChar(0xFFFD)) + QChar(0xFFFC) + u("é");
    QTest::newRow("colons") << 2 << all << (controls + u("_/\\*?\"<>|") + tail);
    // Six characters are replaced, from the asterisk to the bar. The colon, slash and backslash
    // stay, since they have functions of their own.
    QTest::newRow("separators") << 3 << all << (controls + u(":/\\______") + tail);
    QTest::newRow("slash") << 4 << all << (controls + u(":_\\*?\"<>|") + tail);
    QTest::newRow("backslash") << 5 << all << (controls + u(":/_*?\"<>|") + tail);
}

void tst_Encode::handleFunctions()
{
    QFETCH(int, function);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The functions change their argument in place, so they work on a copy of the fetched value.
    QString text = input;
    switch (function) {
    case 0: Encode::handleAsciiControlChars(text); break;
    case 1: Encode::handleReplacementChars(text); break;
    case 2: Encode::handleColons(text); break;
    case 3: Encode::handleAsciiSeparators(text); break;
    case 4: Encode::handleAsciiSlash(text); break;
    case 5: Encode::handleAsciiBackslash(text); break;
    default: QFAIL("unknown function");
    }
    QCOMPARE(text, expected);
}

void tst_Encode::nameCleaners_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // The values have to match the case labels 0 to 3 in nameCleaners. The cast to int in the rows
    // is needed because the column was declared as int.
    enum { NameLocal, NameAny, PathLocal, PathAny };
    // The letter "e" followed by the combining accent U+0301. It looks like "é" but compares as
    // different, so the cleaners are expected to return the composed form.
    const QString decomposed = u("cafe") + QChar(0x301) + u(".pdf");
    QTest::newRow("name local colon slash tab") << int(NameLocal) << u("a:b/c\td") << u("a_b_c_d");
    QTest::newRow("name local composes") << int(NameLocal) << decomposed << u("café.pdf");
    QTest::newRow("name local keeps composed") << int(NameLocal) << u("café.pdf") << u("café.pdf");
    // Local names keep these characters, the backslash included. The rows for any system replace
    // them.
    QTest::newRow("name local keeps separators")
        << int(NameLocal) << u("a*b?c\"d<e>f|g\\h") << u("a*b?c\"d<e>f|g\\h");
    QTest::newRow("name local replacement chars")
        << int(NameLocal) << (u("a") + QChar(0xFFFD) + QChar(0xFFFC)) << u("a__");
    QTest::newRow("name local zero char") << int(NameLocal) << (u("a") + QChar(0) + u("b"))
                                          << u("a_b");
    // A name that is just "." or ".." would mean a directory. Replacing the first dot is enough to
    // make it an ordinary name, so ".." becomes "_.".
    QTest::newRow("name local dot") << int(NameLocal) << u(".") << u("_");
    QTest::newRow("name local dot dot") << int(NameLocal) << u("..") << u("_.");
    // A leading dot alone is no reason for a change. Compare normalizeDotAtBegin in pathHelpers,
    // which does replace it.
    QTest::newRow("name local hidden kept") << int(NameLocal) << u(".hidden") << u(".hidden");
    // The slashes become underscores, which leaves one single name. Its leading dots stay because
    // the whole name is no longer "..".
    QTest::newRow("name local traversal") << int(NameLocal) << u("../../etc/passwd")
                                          << u(".._.._etc_passwd");
    QTest::newRow("name local empty") << int(NameLocal) << QString() << QString();
    QTest::newRow("name any all") << int(NameAny) << u("a:b/c\\d*e?f\"g<h>i|j\tk")
                                  << u("a_b_c_d_e_f_g_h_i_j_k");
    QTest::newRow("name any dot dot") << int(NameAny) << u("..") << u("_.");
    QTest::newRow("name any composes") << int(NameAny) << decomposed << u("café.pdf");
    // In a path the slash separates folders and has to survive, and the colon is kept too. Only
    // the tab is replaced here.
    QTest::newRow("path local keeps slash colon")
        << int(PathLocal) << u("a/b:c/d\te*f") << u("a/b:c/d_e*f");
    QTest::newRow("path local composes") << int(PathLocal) << (u("x/") + decomposed)
                                         << u("x/café.pdf");
    // Slash, colon and backslash stay because they can be part of a path on some system, while the
    // other reserved characters are replaced.
    QTest::newRow("path any") << int(PathAny) << u("a/b:c\\d*e?f|g") << u("a/b:c\\d_e_f_g");
    QTest::newRow("path any controls") << int(PathAny) << (u("a/") + QChar(0x7F) + QChar(0xFFFD))
                                       << u("a/__");
}

void tst_Encode::nameCleaners()
{
    QFETCH(int, function);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString got;
    switch (function) {
    case 0: got = Encode::normalizeFilenameForLocal(input); break;
    case 1: got = Encode::normalizeFilenameForAny(input); break;
    case 2: got = Encode::normalizeFilepathForLocal(input); break;
    case 3: got = Encode::normalizeFilepathForAny(input); break;
    default: QFAIL("unknown function");
    }
    QCOMPARE(got, expected);
    // Holds for all rows: replacing characters must not leave a text that is no longer in composed
    // form.
    QCOMPARE(got, got.normalized(QString::NormalizationForm_C));
    // Functions 0 and 1 clean single names, in which a slash must not remain. The other two handle
    // paths and keep it.
    if (function < 2)
        QVERIFY(!got.contains(QLatin1Char('/')));
}

void tst_Encode::pathHelpers()
{
    const QString composed = u("é");
    const QString decomposed = u("e") + QChar(0x301);
    QCOMPARE(Encode::normalizeForm_D(composed), decomposed);
    QCOMPARE(Encode::normalizeForm_C(decomposed), composed);
    QCOMPARE(Encode::normalizeForm_C(composed), composed);

    // The dot is replaced at the start of each part of the path, not just at the start of the
    // whole.
    QCOMPARE(Encode::normalizeDotAtBegin(u(".a/b/.c")), u("_a/b/_c"));
    // Only the first of the two dots changes, yet the part no longer means the parent folder.
    QCOMPARE(Encode::normalizeDotAtBegin(u("../x")), u("_./x"));
    // The slashes at both ends are kept, so an absolute path stays absolute.
    QCOMPARE(Encode::normalizeDotAtBegin(u("/abs/.x/")), u("/abs/_x/"));
    QCOMPARE(Encode::normalizeDotAtBegin(QString()), QString());

    // Colons are replaced in all parts of the path, whereas normalizeFilepathForLocal leaves them.
    QCOMPARE(Encode::normalizeColonInRelativePath(u("a:b/c:d")), u("a_b/c_d"));

    // Three steps in one call: the accent is composed, the tab becomes an underscore and the
    // result is encoded as UTF-8, so "é" appears as C3 A9.
    QCOMPARE(Encode::normalizeFilepathForLocalToUtf8(u("x/") + decomposed + u("\t")),
             QByteArray("x/\xC3\xA9_"));
}

// ---- Quoted-printable and encoded words ---------------------------------------

void tst_Encode::quotedPrintable_data()
{
    // For a failing input the expected column holds what was decoded before the error. Callers get
    // that part together with a false flag.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("ok");

    QTest::newRow("empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc") << true;
    // An escape takes exactly two digits, so the "C" after "=42" is plain text.
    QTest::newRow("escapes") << QByteArray("=41=42C") << QByteArray("ABC") << true;
    QTest::newRow("equals sign") << QByteArray("a=3Db") << QByteArray("a=b") << true;
    QTest::newRow("high byte") << QByteArray("caf=E9") << bytes("caf\xE9", 4) << true;
    // An equals sign before CR LF marks a line that was broken for transport. All three characters
    // disappear.
    QTest::newRow("soft line break") << QByteArray("x=\r\ny") << QByteArray("xy") << true;
    QTest::newRow("soft break at end") << QByteArray("x=\r\n") << QByteArray("x") << true;
    // Here "=4" and the CR are dropped, while the LF stays in the output. Without the LF, as in
    // the row "CR at end", the input is an error.
    QTest::newRow("digit then CR LF") << QByteArray("=4\r\nz") << QByteArray("\nz") << true;
    QTest::newRow("too short") << QByteArray("=4") << QByteArray() << false;
    QTest::newRow("equals at end") << QByteArray("ab=") << QByteArray("ab") << false;
    // Hex digits are accepted in upper case only.
    QTest::newRow("lower case digits") << QByteArray("=a1") << QByteArray() << false;
    // Decoding ends at the error, and the text after it is not added to the result.
    QTest::newRow("not hex") << QByteArray("ok=G1rest") << QByteArray("ok") << false;
    QTest::newRow("CR without LF") << QByteArray("a=\r\rb") << QByteArray("a") << false;
    QTest::newRow("CR at end") << QByteArray("a=4\r") << QByteArray("a") << false;
    QTest::newRow("bare LF is no soft break") << QByteArray("a=\nb") << QByteArray("a") << false;
    QTest::newRow("decoded before failure") << QByteArray("=41=4") << QByteArray("A") << false;
    QTest::newRow("zero byte kept") << bytes("a\0=42", 5) << bytes("a\0B", 3) << true;
}

void tst_Encode::quotedPrintable()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected value, so the test fails if the function does not set
    // the flag.
    bool decodedOk = !ok;
    QCOMPARE(Encode::quotedPrintableDecode(input, &decodedOk), expected);
    QCOMPARE(decodedOk, ok);
    // The flag is optional, and leaving it out does not change the returned bytes.
    QCOMPARE(Encode::quotedPrintableDecode(input), expected);
}

void tst_Encode::separatePart_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("ok");

    // The charset column of failing rows says "keep", the value the test sets beforehand. A
    // failure must leave it alone and return the word as it came.
    QTest::newRow("B") << QByteArray("=?utf-8?B?SGVsbG8=?=") << QByteArray("Hello")
                       << QByteArray("utf-8") << true;
    // An underscore stands for a blank in this form. The result is still raw bytes in the named
    // charset, so E9 is not converted yet.
    QTest::newRow("Q") << QByteArray("=?ISO-8859-1?Q?caf=E9_au?=") << bytes("caf\xE9 au", 7)
                       << QByteArray("ISO-8859-1") << true;
    // Blanks and other characters outside the base64 alphabet are skipped, not treated as errors.
    QTest::newRow("B skips foreign characters") << QByteArray("=?utf-8?B?SGV s!bG8=?=")
                                                << QByteArray("Hello") << QByteArray("utf-8")
                                                << true;
    // The literal is written in two pieces because two question marks followed by an equals sign
    // form a trigraph, which some compilers replace with "#".
    QTest::newRow("empty text") << QByteArray("=?utf-8?B?" "?=") << QByteArray()
                                << QByteArray("utf-8") << true;
    QTest::newRow("unknown letter") << QByteArray("=?utf-8?X?abc?=") << QByteArray("=?utf-8?X?abc?=")
                                    << QByteArray("keep") << false;
    // Only the capital letters B and Q are recognised.
    QTest::newRow("lower case letter") << QByteArray("=?utf-8?q?abc?=")
                                       << QByteArray("=?utf-8?q?abc?=") << QByteArray("keep")
                                       << false;
    QTest::newRow("bad quoted-printable") << QByteArray("=?utf-8?Q?a=ZZ?=")
                                          << QByteArray("=?utf-8?Q?a=ZZ?=") << QByteArray("keep")
                                          << false;
    // The question mark after "Q" closes the marker and cannot serve as the start of "?=" as well,
    // so the word has no end.
    QTest::newRow("marker touches end") << QByteArray("=?utf-8?Q?=") << QByteArray("=?utf-8?Q?=")
                                        << QByteArray("keep") << false;
    QTest::newRow("not a word") << QByteArray("abc") << QByteArray("abc") << QByteArray("keep")
                                << false;
    QTest::newRow("no end") << QByteArray("=?utf-8?B?SGk=") << QByteArray("=?utf-8?B?SGk=")
                            << QByteArray("keep") << false;
}

void tst_Encode::separatePart()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, charset);
    QFETCH(bool, ok);
    QByteArray gotCharset("keep");
    bool gotOk = !ok;
    QCOMPARE(Encode::encodedWordDecodeSeparatePart(word, gotCharset, &gotOk), expected);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotCharset, charset);
}

void tst_Encode::headerDecode_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("Q latin1") << QByteArray("=?ISO-8859-1?Q?caf=E9_au_lait?=") << false
                              << u("café au lait");
    // White space between two encoded words belongs to the transport and is dropped. The next two
    // rows show the same for folded lines.
    QTest::newRow("blank between words dropped")
        << QByteArray("=?utf-8?B?SGVsbG8=?= =?utf-8?B?V29ybGQ=?=") << false << u("HelloWorld");
    QTest::newRow("folded with tab")
        << QByteArray("=?utf-8?B?SGVsbG8=?=\r\n\t=?utf-8?B?V29ybGQ=?=") << false
        << u("HelloWorld");
    QTest::newRow("folded with blanks")
        << QByteArray("=?utf-8?B?SGVsbG8=?=\r\n   =?utf-8?B?V29ybGQ=?=") << false
        << u("HelloWorld");
    // Blanks between a word and plain text are part of the text and stay.
    QTest::newRow("text around word") << QByteArray("Re: =?utf-8?B?Y2Fmw6k=?= ok") << false
                                      << u("Re: café ok");
    QTest::newRow("B then Q") << QByteArray("=?utf-8?B?SGk=?= =?iso-8859-1?Q?=E9t=E9?=") << false
                              << u("Hiété");
    QTest::newRow("iso-2022-jp") << QByteArray("=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=") << false
                                 << u("日本");
    QTest::newRow("iso-2022-jp two words")
        << QByteArray("=?ISO-2022-JP?B?GyRCRnwbKEI=?=\r\n =?ISO-2022-JP?B?GyRCS1wbKEI=?=") << false
        << u("日本");
    QTest::newRow("shift_jis") << QByteArray("=?Shift_JIS?B?k/qWew==?=") << false << u("日本");
    QTest::newRow("windows-1252") << QByteArray("=?windows-1252?Q?=80_5?=") << false << u("€ 5");
    // E9 is not an ASCII byte. It is read as Latin-1 instead of being replaced, as it is for a
    // charset that is not known.
    QTest::newRow("us-ascii reads latin1") << QByteArray("=?us-ascii?Q?a=E9?=") << false
                                           << u("aé");
    QTest::newRow("unknown charset reads latin1") << QByteArray("=?x-unknown?Q?a=E9?=") << false
                                                  << u("aé");
    // The first word holds C3 and the second A9, the two halves of "é". The bytes of neighbouring
    // words must be joined before they are converted, or each half would turn into U+FFFD.
    QTest::newRow("utf-8 split over words") << QByteArray("=?utf-8?B?ww==?= =?utf-8?B?qQ==?=")
                                            << false << u("é");
    // The words are joined as in the row above, so the charset names have to be compared without
    // regard to case.
    QTest::newRow("charsets differ in case only")
        << QByteArray("=?UTF-8?B?ww==?= =?utf-8?B?qQ==?=") << false << u("é");
    QTest::newRow("text between words kept")
        << QByteArray("=?utf-8?B?SGk=?= and =?utf-8?B?SGk=?=") << false << u("Hi and Hi");
    QTest::newRow("unknown letter kept")
        << QByteArray("=?utf-8?X?abc?= tail") << false << u("=?utf-8?X?abc?= tail");
    QTest::newRow("lower case letter kept")
        << QByteArray("=?utf-8?b?SGk=?= x") << false << u("=?utf-8?b?SGk=?= x");
    // A word that cannot be decoded counts as plain text, and therefore the blank after it stays.
    QTest::newRow("bad quoted-printable kept")
        << QByteArray("=?utf-8?Q?a=ZZ?= =?utf-8?B?SGk=?=") << false << u("=?utf-8?Q?a=ZZ?= Hi");
    QTest::newRow("empty charset kept") << QByteArray("=??Q?abc?= x") << false
                                        << u("=??Q?abc?= x");
    QTest::newRow("missing end kept") << QByteArray("a =?utf-8?B?SGk=") << false
                                      << u("a =?utf-8?B?SGk=");
    // An opening that leads nowhere must not stop the search for a proper word later in the line.
    QTest::newRow("stray opener then word")
        << QByteArray("price =? 5 and =?utf-8?B?SGk=?=") << false << u("price =? 5 and Hi");
    QTest::newRow("broken word before word")
        << QByteArray("=?bad?= x =?utf-8?B?SGk=?=") << false << u("=?bad?= x Hi");
    // The first opening meets another one before it finds an end. It stays as text up to that
    // point, and the inner word is decoded.
    QTest::newRow("word swallowing another opening")
        << QByteArray("=?bad?Q?x =?utf-8?Q?ok?=") << false << u("=?bad?Q?x ok");
    // A single question mark does not end a word. That takes "?=".
    QTest::newRow("stray question mark in text")
        << QByteArray("=?utf-8?Q?what?now?=") << false << u("what?now");
    // The blank is kept because what follows turns out not to be a word.
    QTest::newRow("word then broken word")
        << QByteArray("=?utf-8?B?SGk=?= =?oops") << false << u("Hi =?oops");
    QTest::newRow("no word latin1") << bytes("caf\xE9", 4) << false << u("café");
    QTest::newRow("no word local") << u("café").toUtf8() << true << u("café");
    // A header without any encoded word is read as a C string, so the text after a zero byte is
    // dropped.
    QTest::newRow("no word stops at zero") << bytes("ab\0cd", 5) << false << u("ab");
    // Folding is undone only between encoded words, so plain text keeps its line breaks.
    QTest::newRow("no word keeps line breaks") << QByteArray("a\r\n b") << false << u("a\r\n b");
}

void tst_Encode::headerDecode()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, local);
    QFETCH(QString, expected);
    QCOMPARE(Encode::encodedWordDecode(header, local), expected);
}

void tst_Encode::headerEncode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("expected");

    const QString fifty = QString(50, QLatin1Char('a'));
    QTest::newRow("empty") << QString() << QByteArray("utf-8") << QByteArray();
    QTest::newRow("hello") << u("Hello") << QByteArray("utf-8") << QByteArray("=?utf-8?B?SGVsbG8=?=");
    // A word carries at most 40 bytes of text, so 50 letters are split into 40 and 10. Base64
    // turns 40 bytes into 56 characters, and with the 12 around them the word has 68.
    QTest::newRow("fifty ascii")
        << fifty << QByteArray("utf-8")
        << ("=?utf-8?B?" + QByteArray(40, 'a').toBase64() + "?=\r\n =?utf-8?B?"
            + QByteArray(10, 'a').toBase64() + "?=");
    // Exactly 40 bytes still fit, and no empty second word may follow.
    QTest::newRow("forty fit one word") << QString(40, QLatin1Char('a')) << QByteArray("utf-8")
                                        << ("=?utf-8?B?" + QByteArray(40, 'a').toBase64() + "?=");
    // 13 three-byte characters make 39 bytes; the 14th starts a new word.
    QTest::newRow("multibyte not split")
        << QString(14, QChar(0x65E5)) << QByteArray("utf-8")
        << ("=?utf-8?B?" + u("日").repeated(13).toUtf8().toBase64() + "?=\r\n =?utf-8?B?"
            + u("日").toUtf8().toBase64() + "?=");
    // toEncoding writes a byte-order mark for this name, but a header word must not contain one.
    // The base64 text holds just C3 A9.
    QTest::newRow("upper-case UTF-8 has no mark") << u("é") << QByteArray("UTF-8")
                                                  << QByteArray("=?UTF-8?B?w6k=?=");
    // The character takes two QChars, which have to be encoded together.
    QTest::newRow("surrogate pair is one character")
        << u("😀") << QByteArray("utf-8") << ("=?utf-8?B?" + u("😀").toUtf8().toBase64() + "?=");
    QTest::newRow("iso-2022-jp one kanji")
        << u("日") << QByteArray("ISO-2022-JP") << QByteArray("=?ISO-2022-JP?B?GyRCRnwbKEI=?=");
}

void tst_Encode::headerEncode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, expected);
    QCOMPARE(Encode::encodedWordEncode(text, charset), expected);
}

void tst_Encode::headerRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("charset");

    // Repeated so that the text needs several words and the limit falls next to characters of
    // different lengths.
    QTest::newRow("utf-8 long") << u("Auftrag für Müller – Druckfreigabe 😀 ").repeated(4)
                                << QByteArray("utf-8");
    // Kanji mixed with ASCII makes the codec switch modes inside a word. The switches take up
    // bytes and count towards the limit.
    QTest::newRow("iso-2022-jp long") << u("入稿データの確認をお願いします。Job 42 ").repeated(3)
                                      << QByteArray("ISO-2022-JP");
    QTest::newRow("shift_jis") << u("日本語の件名") << QByteArray("Shift_JIS");
    QTest::newRow("latin1") << u("Café crème") << QByteArray("ISO-8859-1");
}

void tst_Encode::headerRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, charset);
    const QByteArray encoded = Encode::encodedWordEncode(text, charset);
    QCOMPARE(Encode::encodedWordDecode(encoded, false), text);
    // Every word stands by itself and fits a header line.
    for (QByteArray word : splitWords(encoded)) {
        // Removes the CR and the folding blank that splitWords leaves on the pieces.
        word = word.trimmed();
        // 75 characters is the limit that the mail standard sets for an encoded word.
        QVERIFY2(word.size() <= 75, word.constData());
        QByteArray gotCharset;
        bool ok = false;
        const QByteArray decoded = Encode::encodedWordDecodeSeparatePart(word, gotCharset, &ok);
        QVERIFY(ok);
        QVERIFY(decoded.size() <= 40);
        // Valid by itself means that no character was split between two words and, for
        // ISO-2022-JP, that none is cut off inside the word.
        QVERIFY(Encode::isValidEncoding(charset, decoded));
        QVERIFY(!decoded.startsWith("\xEF\xBB\xBF"));
    }
}

void tst_Encode::headerEncodeUnknownCharsetKeepsText()
{
    // Has to exist before the call, since it collects the messages logged from then on.
    TestSupport::LogCapture capture;
    const QByteArray encoded = Encode::encodedWordEncode(u("Grüße"), "x-no-such-charset");
    // The word names utf-8, not the charset that was asked for, so a reader decodes it correctly.
    QCOMPARE(encoded, "=?utf-8?B?" + u("Grüße").toUtf8().toBase64() + "?=");
    QVERIFY2(capture.contains(DVCore::SevError,
                              u("Unknown mail charset \"x-no-such-charset\"; the text is encoded "
                                "as utf-8")),
             qPrintable(capture.dump()));
}

// Hostile input must cost time in proportion to its size: these run in a
// fraction of a second when linear and for minutes when quadratic.
void tst_Encode::hostileInputIsBounded()
{
    const int repeat = 200000;
    // Openings with no end at all. Searching the whole rest of the input for an end at each
    // opening would take quadratic time.
    const QByteArray unterminated = QByteArray("=?x?Q?").repeated(repeat);
    QCOMPARE(Encode::encodedWordDecode(unterminated), QString::fromLatin1(unterminated));

    // All openings share the single end at the very end of the data. The third variant puts valid
    // base64 after each opening, so decoding each candidate on trial would be costly.
    for (const char *opener : {"=?x?Q?", "=?x?B?", "=?x?B?QUJD"}) {
        const QByteArray sharedEnd = QByteArray(opener).repeated(repeat) + "?=";
        // Only the last opening makes a word with that end.
        const QString decoded = Encode::encodedWordDecode(sharedEnd);
        // Position of the last opening: the total size less one opening and the two characters of
        // the end mark. Everything before it has to come out unchanged.
        const qsizetype lastWord = sharedEnd.size() - qstrlen(opener) - 2;
        QCOMPARE(decoded.left(lastWord), QString::fromLatin1(sharedEnd.left(lastWord)));
        // The last word adds at most three characters: "QUJD" decodes to "ABC", and the other two
        // openings give an empty word.
        QVERIFY(decoded.size() <= lastWord + 3);
    }

    const QByteArray openers = QByteArray("=?").repeated(repeat);
    QCOMPARE(Encode::encodedWordDecode(openers), QString::fromLatin1(openers));

    // Openings followed by text but by no further question mark, so the search for the charset and
    // the letter must not run through the rest each time either.
    const QByteArray noMarker = QByteArray("=?abcdef ").repeated(repeat);
    QCOMPARE(Encode::encodedWordDecode(noMarker), QString::fromLatin1(noMarker));

    // These words are complete but hold a bad escape, so each one is found, tried and then kept as
    // text.
    const QByteArray broken = QByteArray("=?utf-8?Q?=ZZ?= ").repeated(repeat);
    QCOMPARE(Encode::encodedWordDecode(broken), QString::fromLatin1(broken));

    const QByteArray words = QByteArray("=?utf-8?B?SGk=?= ").repeated(repeat);
    // The blanks between the words are dropped, and so is the one after the last word.
    QCOMPARE(Encode::encodedWordDecode(words), u("Hi").repeated(repeat));

    // The first equals sign is followed by a CR without an LF, so decoding fails at once and
    // returns nothing.
    const QByteArray equals = QByteArray("=\r").repeated(repeat);
    bool ok = true;
    QCOMPARE(Encode::quotedPrintableDecode(equals, &ok), QByteArray());
    QVERIFY(!ok);

    const QByteArray invalidSjis = QByteArray("\x85\x40").repeated(repeat) + "\x82";
    const QString sjisText = Encode::fromShiftJis(invalidSjis);
    // Each unassigned pair gives one U+FFFD, and the lead byte cut off at the end gives one more,
    // which makes 200001 in all.
    QCOMPARE(sjisText.size(), qsizetype(repeat + 1));
    QCOMPARE(sjisText.count(QChar(0xFFFD)), sjisText.size());

    const QByteArray truncatedUtf8 = QByteArray("\xE6\x97").repeated(repeat);
    QVERIFY(!Encode::isValidUtf8(truncatedUtf8));
    // Neither the broken sequences nor the length may make the text vanish. The later guesses
    // still have to return something.
    QVERIFY(!Encode::fromUnknownText(truncatedUtf8).isEmpty());

    // One letter with 200000 combining accents forces the normalization to deal with a single very
    // long sequence. The slash at the end shows that the replacement still reaches the last
    // characters.
    const QString longName = QString(repeat, QChar(0x301)).prepend(QLatin1Char('e')) + u(":/");
    QVERIFY(!Encode::normalizeFilenameForAny(longName).contains(QLatin1Char('/')));

    // 20000 repeats of a text that changes between kanji and ASCII, which gives many words and
    // many mode switches.
    const QString longText = u("日本語abc").repeated(repeat / 10);
    QCOMPARE(Encode::encodedWordDecode(Encode::encodedWordEncode(longText, "ISO-2022-JP")),
             longText);
}

// Codec look-ups and conversions run on many threads at once (log writer,
// watchers, transfers).
void tst_Encode::concurrentUse()
{
    const QString text = u("入稿データ Grüße café ™ 😀");
    // Kept apart from the mixed text because it has to survive ISO-2022-JP without a substitute.
    const QString japanese = u("入稿データの確認 Job 7");
    const QList<QByteArray> codecs = {"Shift-JIS", "ISO-2022-JP", "Apple Roman",
                                      "UTF-16",    "windows-1252", "EUC-JP"};
    // Most of these codecs lack some character of the text, so its round trip may lose something.
    // The results computed here on one thread, before the others start, serve as the reference.
    QList<QString> expected;
    for (const QByteArray &codec : codecs)
        expected.append(Encode::fromEncoding(codec, Encode::toEncoding(codec, text)));

    // The threads only count. QCOMPARE inside the lambda would leave just the lambda, so the
    // result is checked on the main thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < int(codecs.size()); ++t) {
        // The index is captured by value because the loop goes on changing it. The references are
        // valid since all threads are joined before the function ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const QByteArray header = Encode::encodedWordEncode(japanese, "ISO-2022-JP");
                if (Encode::encodedWordDecode(header) != japanese
                    || Encode::fromUnknownText(Encode::toUtf16(text)) != text
                    || Encode::fromEncoding(codecs[t], Encode::toEncoding(codecs[t], text))
                           != expected[t]) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the count is read, so all failures are included. Destroying a
    // std::thread that is still joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
}

QTEST_GUILESS_MAIN(tst_Encode)
#include "tst_encode.moc"
