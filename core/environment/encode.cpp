#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include <QByteArrayView>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextCodec>
#include <cstring>
#include <optional>

namespace Tamsel {

// Row: high hexadecimal digit of the byte (8 to F), column: low digit.
const std::array<unsigned char, 128> Encode::probLatin1 = {{
    2, 0, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1, 3, 0, 3, 0, // 8_
    0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1, 4, 0, 3, 3, // 9_
    0, 1, 2, 2, 1, 2, 1, 1, 1, 2, 1, 1, 1, 0, 2, 1, // A_
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, // B_
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, // C_
    3, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 1, 4, // D_
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, // E_
    4, 4, 4, 4, 4, 4, 4, 1, 4, 4, 4, 4, 4, 4, 1, 4, // F_
}};

const std::array<unsigned char, 128> Encode::probMacRoman = {{
    3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, // 8_
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, // 9_
    1, 1, 2, 2, 1, 1, 1, 4, 2, 2, 2, 1, 1, 1, 3, 3, // A_
    1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 4, // B_
    2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 4, // C_
    1, 1, 1, 1, 1, 1, 1, 1, 4, 3, 1, 2, 1, 1, 1, 1, // D_
    1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, // E_
    0, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // F_
}};

namespace {

constexpr unsigned char NotHexDigit = 130;

constexpr std::array<unsigned char, 256> makeHexmap()
{
    std::array<unsigned char, 256> map{};
    for (auto &entry : map)
        entry = NotHexDigit;
    for (int digit = 0; digit < 10; ++digit)
        map[size_t('0' + digit)] = static_cast<unsigned char>(digit);
    for (int digit = 0; digit < 6; ++digit)
        map[size_t('A' + digit)] = static_cast<unsigned char>(10 + digit);
    return map;
}

// Registered MIB numbers of the UTF codecs.
constexpr int MibUtf8 = 106;
constexpr int MibUtf16BE = 1013;
constexpr int MibUtf16LE = 1014;
constexpr int MibUtf16 = 1015;
constexpr int MibUtf32 = 1017;
constexpr int MibUtf32BE = 1018;
constexpr int MibUtf32LE = 1019;
constexpr int MibShiftJis = 17;

const QChar ReplacementChar(0xFFFD);

QByteArrayView viewOf(const char *data, int length)
{
    if (!data)
        return {};
    if (length < 0)
        return QByteArrayView(data, qsizetype(std::strlen(data)));
    return QByteArrayView(data, length);
}

// The UTF codecs are converted by QStringConverter, whose byte-order mark
// handling is explicit; the legacy codecs by QTextCodec.
std::optional<QStringConverter::Encoding> utfEncodingOf(const QTextCodec *codec)
{
    switch (codec->mibEnum()) {
    case MibUtf8: return QStringConverter::Utf8;
    case MibUtf16: return QStringConverter::Utf16;
    case MibUtf16BE: return QStringConverter::Utf16BE;
    case MibUtf16LE: return QStringConverter::Utf16LE;
    case MibUtf32: return QStringConverter::Utf32;
    case MibUtf32BE: return QStringConverter::Utf32BE;
    case MibUtf32LE: return QStringConverter::Utf32LE;
    default: return std::nullopt;
    }
}

// Only the codecs without a byte order in their name announce it; text
// labelled UTF-16BE/LE or UTF-32BE/LE carries no mark.
bool writesBom(QStringConverter::Encoding encoding)
{
    return encoding == QStringConverter::Utf8 || encoding == QStringConverter::Utf16
        || encoding == QStringConverter::Utf32;
}

int utfUnitSize(QStringConverter::Encoding encoding)
{
    switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16BE:
    case QStringConverter::Utf16LE: return 2;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32BE:
    case QStringConverter::Utf32LE: return 4;
    default: return 1;
    }
}

// Stateless: an incomplete sequence at the end becomes U+FFFD instead of
// waiting for more bytes. A leading byte-order mark is dropped; UTF-16 and
// UTF-32 without one are read in host order.
QString decodeUtf(QStringConverter::Encoding encoding, QByteArrayView data, bool *valid = nullptr)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (valid)
        *valid = !decoder.hasError() && data.size() % utfUnitSize(encoding) == 0;
    return text;
}

// The mark is written by hand so that it is there also for an empty text.
QByteArray encodeUtf(QStringConverter::Encoding encoding, const QString &text, bool withBom)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    QByteArray bytes;
    if (withBom)
        bytes = encoder.encode(QStringView(u"\uFEFF"));
    bytes += encoder.encode(text);
    return bytes;
}

// ICU's Shift_JIS table (IBM 943) swaps three control codes: the bytes 1A,
// 1C and 7F read as U+001C, U+007F and U+001A. Shift-JIS text means the
// ASCII controls, so both directions are put back.
void fromIbmControls(QString &text)
{
    for (QChar &ch : text) {
        switch (ch.unicode()) {
        case 0x1C: ch = QChar(0x1A); break;
        case 0x7F: ch = QChar(0x1C); break;
        case 0x1A: ch = QChar(0x7F); break;
        default: break;
        }
    }
}

void toIbmControls(QString &text)
{
    for (QChar &ch : text) {
        switch (ch.unicode()) {
        case 0x1A: ch = QChar(0x1C); break;
        case 0x1C: ch = QChar(0x7F); break;
        case 0x7F: ch = QChar(0x1A); break;
        default: break;
        }
    }
}

// Length of the ISO-2022-JP designation of the G0 set at `pos` (ESC ( F,
// ESC $ F, ESC $ ( F); 0 when there is none.
qsizetype g0DesignationAt(QByteArrayView data, qsizetype pos)
{
    const qsizetype left = data.size() - pos;
    if (left < 3 || data[pos] != '\x1B')
        return 0;
    if (data[pos + 1] == '(')
        return 3;
    if (data[pos + 1] != '$')
        return 0;
    if (data[pos + 2] == '@' || data[pos + 2] == 'A' || data[pos + 2] == 'B')
        return 3;
    return data[pos + 2] == '(' && left >= 4 ? 4 : 0;
}

// A G0 designation immediately followed by another one has no effect on
// the text. ICU (like the WHATWG decoder) reads such an empty segment as an
// error and emits U+FFFD; encoders that convert one character at a time and
// headers whose words are read together produce it, so it is dropped.
QByteArray dropSupersededDesignations(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype length = g0DesignationAt(data, pos);
        if (length > 0 && g0DesignationAt(data, pos + length) > 0) {
            pos += length;
            continue;
        }
        const qsizetype step = length > 0 ? length : 1;
        out.append(data.sliced(pos, step));
        pos += step;
    }
    return out;
}

bool isIso2022Jp(const QTextCodec *codec)
{
    return codec->name().startsWith("ISO-2022-JP");
}

// QTextCodec's ICU converters keep an incomplete multibyte sequence (and,
// when encoding, the shift state of ISO-2022-JP) for a next call and never
// flush it. A line feed after the input flushes it: what the line feed adds
// beyond its own form (a U+FFFD for a truncated sequence, or the escape back
// to ASCII) belongs to the result.
QString decodeLegacy(QTextCodec *codec, QByteArrayView data, bool *valid = nullptr)
{
    QByteArray normalized;
    if (isIso2022Jp(codec) && data.contains('\x1B')) {
        normalized = dropSupersededDesignations(data);
        data = normalized;
    }
    QTextCodec::ConverterState state;
    QString text = codec->toUnicode(data.data(), int(data.size()), &state);
    const QString tail = codec->toUnicode("\n", 1, &state);
    QTextCodec::ConverterState fresh;
    const QString lineFeed = codec->toUnicode("\n", 1, &fresh);
    text += tail.endsWith(lineFeed) ? tail.chopped(lineFeed.size()) : tail;
    if (codec->mibEnum() == MibShiftJis)
        fromIbmControls(text);
    if (valid) {
        *valid = state.invalidChars == 0 && state.remainingChars == 0
              && !text.contains(ReplacementChar);
    }
    return text;
}

// The form of a line feed alone; see decodeLegacy for why it is appended.
QByteArray encodedLineFeed(QTextCodec *codec)
{
    QTextCodec::ConverterState fresh(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(QStringLiteral("\n").constData(), 1, &fresh);
}

// `lineFeed` is encodedLineFeed(codec), for callers that encode many pieces.
QByteArray encodeLegacy(QTextCodec *codec, QString text, const QByteArray *lineFeedOfCodec = nullptr)
{
    if (codec->mibEnum() == MibShiftJis)
        toIbmControls(text);
    text += QLatin1Char('\n');
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray bytes = codec->fromUnicode(text.constData(), int(text.size()), &state);
    const QByteArray lineFeed = lineFeedOfCodec ? *lineFeedOfCodec : encodedLineFeed(codec);
    if (bytes.endsWith(lineFeed))
        bytes.chop(lineFeed.size());
    return bytes;
}

QTextCodec *codecNamed(const QByteArray &name)
{
    if (name.isEmpty())
        return nullptr;
    return QTextCodec::codecForName(name);
}

QTextCodec *appleRomanCodec()
{
    static QTextCodec *const codec = QTextCodec::codecForName("Apple Roman");
    return codec;
}

QTextCodec *shiftJisCodec()
{
    static QTextCodec *const codec = QTextCodec::codecForName("Shift-JIS");
    return codec;
}

QString decodeWith(QTextCodec *codec, QByteArrayView data, bool *valid = nullptr)
{
    if (!codec) {
        if (valid)
            *valid = false;
        return QString();
    }
    if (const auto utf = utfEncodingOf(codec))
        return decodeUtf(*utf, data, valid);
    return decodeLegacy(codec, data, valid);
}

QByteArray encodeWith(QTextCodec *codec, const QString &text)
{
    if (!codec)
        return QByteArray();
    if (const auto utf = utfEncodingOf(codec))
        return encodeUtf(*utf, text, writesBom(*utf));
    return encodeLegacy(codec, text);
}

// Folding whitespace: a run of it between two encoded words is no text.
bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t';
}

bool onlyBlanks(QByteArrayView bytes)
{
    for (char byte : bytes) {
        if (!isBlank(byte))
            return false;
    }
    return true;
}

// Finds the marker of the encoded word that opens ("=?") at `start`: the
// charset runs up to the first "?", which must begin "?Q?" or "?B?" (upper
// case). A charset holds no "?", so a later word's marker is never taken.
bool findMarker(QByteArrayView text, qsizetype start, qsizetype *markerPos)
{
    const qsizetype question = text.indexOf('?', start + 2);
    if (question < 0 || question + 2 >= text.size())
        return false;
    const char kind = text[question + 1];
    if ((kind != 'Q' && kind != 'B') || text[question + 2] != '?')
        return false;
    *markerPos = question;
    return true;
}

void replaceChars(QString &text, bool (*matches)(char16_t))
{
    for (QChar &ch : text) {
        if (matches(ch.unicode()))
            ch = QLatin1Char('_');
    }
}

bool isControl(char16_t ch) { return ch < 0x20 || ch == 0x7F; }
bool isReplacement(char16_t ch) { return ch == 0xFFFD || ch == 0xFFFC; }
bool isColon(char16_t ch) { return ch == u':'; }
bool isSeparator(char16_t ch)
{
    return ch == u'*' || ch == u'?' || ch == u'"' || ch == u'<' || ch == u'>' || ch == u'|';
}
bool isSlash(char16_t ch) { return ch == u'/'; }
bool isBackslash(char16_t ch) { return ch == u'\\'; }

struct Cleaning
{
    bool separators;
    bool colon;
    bool slash;
    bool backslash;
};

QString clean(const QString &input, const Cleaning &what)
{
    QString text = input;
    for (QChar &ch : text) {
        const char16_t u = ch.unicode();
        if (isControl(u) || isReplacement(u) || (what.separators && isSeparator(u))
            || (what.colon && isColon(u)) || (what.slash && isSlash(u))
            || (what.backslash && isBackslash(u))) {
            ch = QLatin1Char('_');
        }
    }
    return text.normalized(QString::NormalizationForm_C);
}

// A single name must not step out of the folder it is made in.
QString safeSingleName(QString name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name[0] = QLatin1Char('_');
    return name;
}

QByteArray makeWord(const QByteArray &charset, const QByteArray &bytes)
{
    return "=?" + charset + "?B?" + bytes.toBase64() + "?=";
}

} // namespace

const std::array<unsigned char, 256> Encode::quotedPrintableHexmapArray = makeHexmap();

// ---- Decoding ---------------------------------------------------------------

QString Encode::fromUtf8(const char *data, int length)
{
    return decodeUtf(QStringConverter::Utf8, viewOf(data, length));
}

QString Encode::fromUtf8(const QByteArray &data)
{
    return decodeUtf(QStringConverter::Utf8, data);
}

QString Encode::fromUtf16(const ushort *data, int length)
{
    if (!data)
        return QString();
    qsizetype count = length;
    if (count < 0) {
        count = 0;
        while (data[count] != 0)
            ++count;
    }
    if (count == 0)
        return QString();
    if (data[0] == 0xFEFF)
        return QString(reinterpret_cast<const QChar *>(data + 1), count - 1);
    if (data[0] == 0xFFFE) {
        QString text(count - 1, Qt::Uninitialized);
        for (qsizetype i = 1; i < count; ++i)
            text[i - 1] = QChar(ushort((data[i] << 8) | (data[i] >> 8)));
        return text;
    }
    return QString(reinterpret_cast<const QChar *>(data), count);
}

QString Encode::fromLatin1(const char *data, int length)
{
    return QString::fromLatin1(viewOf(data, length));
}

QString Encode::fromLatin1(const QByteArray &data)
{
    return QString::fromLatin1(data);
}

QString Encode::fromMacRoman(const char *data, int length)
{
    return decodeWith(appleRomanCodec(), viewOf(data, length));
}

QString Encode::fromMacRoman(const QByteArray &data)
{
    return decodeWith(appleRomanCodec(), data);
}

QString Encode::fromIbm437(const QByteArray &data)
{
    static const char16_t kUpper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    };
    QString out;
    out.reserve(data.size());
    for (const char c : data) {
        const uchar b = uchar(c);
        out.append(b < 0x80 ? QChar(b) : QChar(kUpper[b - 0x80]));
    }
    return out;
}

QString Encode::fromShiftJis(const char *data, int length)
{
    return decodeWith(shiftJisCodec(), viewOf(data, length));
}

QString Encode::fromShiftJis(const QByteArray &data)
{
    return decodeWith(shiftJisCodec(), data);
}

QString Encode::fromEncoding(const QByteArray &codecName, const char *data, int length)
{
    return decodeWith(codecNamed(codecName), viewOf(data, length));
}

QString Encode::fromEncoding(const QByteArray &codecName, const QByteArray &data)
{
    return decodeWith(codecNamed(codecName), data);
}

QString Encode::useUtf8Codec(const QByteArray &data)
{
    return decodeUtf(QStringConverter::Utf8, data);
}

QString Encode::useUtf16Codec(const QByteArray &data)
{
    return decodeUtf(QStringConverter::Utf16, data);
}

QString Encode::useAppleRomanCodec(const QByteArray &data)
{
    return decodeWith(appleRomanCodec(), data);
}

QString Encode::fromLocalFilepath(const QByteArray &data)
{
    if (hasUtf16Bom(data))
        return decodeUtf(QStringConverter::Utf16, data);
    return decodeUtf(QStringConverter::Utf8, data);
}

QString Encode::fromLocalFilepath(const char *data, int length)
{
    const QByteArrayView view = viewOf(data, length);
    return fromLocalFilepath(QByteArray::fromRawData(view.data(), view.size()));
}

QString Encode::fromUnknownText(const QByteArray &data)
{
    if (hasUtf16Bom(data))
        return decodeUtf(QStringConverter::Utf16, data);
    if (hasUtf8Bom(data))
        return decodeUtf(QStringConverter::Utf8, data);
    bool valid = false;
    QString text = decodeUtf(QStringConverter::Utf8, data, &valid);
    if (valid)
        return text;
    if (seemsMacRoman(data) && appleRomanCodec())
        return decodeWith(appleRomanCodec(), data);
    return QString::fromLatin1(data);
}

QString Encode::fromUnknownText(const char *data, int length)
{
    const QByteArrayView view = viewOf(data, length);
    return fromUnknownText(QByteArray::fromRawData(view.data(), view.size()));
}

QString Encode::fromUnknownFilepath(const QByteArray &data)
{
    return fromUnknownText(data);
}

QString Encode::fromUnknownFilepath(const char *data, int length)
{
    return fromUnknownText(data, length);
}

QString Encode::fromLocalText(const QByteArray &data)
{
    return fromUnknownText(data);
}

QString Encode::fromLocalText(const char *data, int length)
{
    return fromUnknownText(data, length);
}

// ---- Encoding ---------------------------------------------------------------

QByteArray Encode::toUtf8(const QString &text, bool withBom)
{
    return encodeUtf(QStringConverter::Utf8, text, withBom);
}

void Encode::toUtf8Into(const QString &text, std::string &out)
{
    const qsizetype size = text.size();
    const char16_t *from = reinterpret_cast<const char16_t *>(text.constData());
    // Two plain loops, which the compiler turns into vector code: one looks
    // for anything beyond ASCII, the other narrows.
    char16_t all = 0;
    for (qsizetype i = 0; i < size; ++i)
        all |= from[i];
    if (all >= 0x80) {
        const QByteArray bytes = text.toUtf8();
        out.assign(bytes.constData(), size_t(bytes.size()));
        return;
    }
    if (out.size() != size_t(size))
        out.resize(size_t(size));
    char *to = out.data();
    for (qsizetype i = 0; i < size; ++i)
        to[i] = char(from[i]);
}

QByteArray Encode::toUtf16(const QString &text)
{
    return encodeUtf(QStringConverter::Utf16, text, true);
}

QByteArray Encode::toLatin1(const QString &text)
{
    return text.toLatin1();
}

QByteArray Encode::toLocalText(const QString &text)
{
    return text.toLatin1();
}

QByteArray Encode::toLocalFilepath(const QString &text)
{
    return toUtf8(text, false);
}

QByteArray Encode::toUnknownFilepath(const QString &text)
{
    return toUtf8(text, false);
}

QByteArray Encode::toUnknownText(const QString &text)
{
    return toUtf8(text, false);
}

QByteArray Encode::toMacRoman(const QString &text)
{
    return encodeWith(appleRomanCodec(), text);
}

QByteArray Encode::toShiftJis(const QString &text)
{
    return encodeWith(shiftJisCodec(), text);
}

QByteArray Encode::toEncoding(const QByteArray &codecName, const QString &text)
{
    return encodeWith(codecNamed(codecName), text);
}

// ---- Tests ------------------------------------------------------------------

bool Encode::hasUtf16Bom(const QByteArray &data)
{
    if (data.size() < 2)
        return false;
    const auto first = uchar(data[0]);
    const auto second = uchar(data[1]);
    return (first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE);
}

bool Encode::hasUtf8Bom(const QByteArray &data)
{
    return data.size() >= 3 && uchar(data[0]) == 0xEF && uchar(data[1]) == 0xBB
        && uchar(data[2]) == 0xBF;
}

bool Encode::isValidEncoding(const QByteArray &codecName, const QByteArray &data)
{
    bool valid = false;
    decodeWith(codecNamed(codecName), data, &valid);
    return valid;
}

bool Encode::isValidUtf8(const QByteArray &data)
{
    bool valid = false;
    decodeUtf(QStringConverter::Utf8, data, &valid);
    return valid;
}

qint64 Encode::macRomanScore(const QByteArray &data)
{
    qint64 score = 0;
    for (char byte : data) {
        const auto value = uchar(byte);
        if (value >= 0x80)
            score += int(probMacRoman[value - 0x80]) - int(probLatin1[value - 0x80]);
    }
    return score;
}

bool Encode::seemsMacRoman(const QByteArray &data)
{
    return macRomanScore(data) > 1;
}

// ---- Names and paths --------------------------------------------------------

void Encode::handleAsciiControlChars(QString &text)
{
    replaceChars(text, isControl);
}

void Encode::handleReplacementChars(QString &text)
{
    replaceChars(text, isReplacement);
}

void Encode::handleColons(QString &text)
{
    replaceChars(text, isColon);
}

void Encode::handleAsciiSeparators(QString &text)
{
    replaceChars(text, isSeparator);
}

void Encode::handleAsciiSlash(QString &text)
{
    replaceChars(text, isSlash);
}

void Encode::handleAsciiBackslash(QString &text)
{
    replaceChars(text, isBackslash);
}

QString Encode::normalizeForm_D(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

QString Encode::normalizeForm_C(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

QString Encode::normalizeColonInRelativePath(const QString &path)
{
    QString copy = path;
    handleColons(copy);
    return copy;
}

QString Encode::normalizeDotAtBegin(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        if (part.startsWith(QLatin1Char('.')))
            part[0] = QLatin1Char('_');
    }
    return parts.join(QLatin1Char('/'));
}

QString Encode::normalizeFilenameForLocal(const QString &name)
{
    return safeSingleName(clean(name, {false, true, true, false}));
}

QString Encode::normalizeFilenameForAny(const QString &name)
{
    return safeSingleName(clean(name, {true, true, true, true}));
}

QString Encode::normalizeFilepathForLocal(const QString &path)
{
    return clean(path, {false, false, false, false});
}

QString Encode::normalizeFilepathForAny(const QString &path)
{
    return clean(path, {true, false, false, false});
}

QByteArray Encode::normalizeFilepathForLocalToUtf8(const QString &path)
{
    return toUtf8(normalizeFilepathForLocal(path), false);
}

// ---- Mail headers -----------------------------------------------------------

QByteArray Encode::quotedPrintableDecode(const QByteArray &data, bool *ok)
{
    if (ok)
        *ok = false;
    QByteArray out;
    out.reserve(data.size());
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const char byte = data[i];
        if (byte != '=') {
            // A zero byte is copied like any other: nothing is lost.
            out.append(byte);
            ++i;
            continue;
        }
        if (size - i - 1 < 2)
            return out;
        const unsigned char high = quotedPrintableHexmapArray[uchar(data[i + 1])];
        const unsigned char low = quotedPrintableHexmapArray[uchar(data[i + 2])];
        if (high != NotHexDigit && low != NotHexDigit) {
            out.append(char(high * 16 + low));
            i += 3;
            continue;
        }
        // The first byte that is no digit decides: CR LF there is a line
        // break the encoder inserted.
        const qsizetype bad = high == NotHexDigit ? i + 1 : i + 2;
        if (data[bad] == '\r' && bad + 1 < size && data[bad + 1] == '\n') {
            i += 3;
            continue;
        }
        return out;
    }
    if (ok)
        *ok = true;
    return out;
}

QByteArray Encode::encodedWordDecodeSeparatePart(const QByteArray &word, QByteArray &charset,
                                                 bool *ok)
{
    if (ok)
        *ok = false;
    qsizetype marker = -1;
    if (!word.startsWith("=?") || !word.endsWith("?=") || !findMarker(word, 0, &marker))
        return word;
    const qsizetype textStart = marker + 3;
    const qsizetype textEnd = word.size() - 2;
    if (textEnd < textStart)
        return word;
    const QByteArray text = word.mid(textStart, textEnd - textStart);
    QByteArray decoded;
    if (word[marker + 1] == 'B') {
        // Characters outside the base64 alphabet are skipped.
        decoded = QByteArray::fromBase64(text);
    } else {
        QByteArray quoted = text;
        quoted.replace('_', ' ');
        bool qpOk = false;
        decoded = quotedPrintableDecode(quoted, &qpOk);
        if (!qpOk)
            return word;
    }
    charset = word.mid(2, marker - 2);
    if (ok)
        *ok = true;
    return decoded;
}

QString Encode::encodedWordDecode(const QByteArray &header, bool localEncoding)
{
    if (header.isEmpty() || !header.contains("=?")) {
        const qsizetype zero = header.indexOf('\0');
        const QByteArrayView text(header.constData(), zero < 0 ? header.size() : zero);
        return localEncoding ? QString::fromLocal8Bit(text) : QString::fromLatin1(text);
    }

    QByteArray work = header;
    work.replace('\r', QByteArrayView()).replace('\n', QByteArrayView());

    QString result;
    // Each word is decoded by itself. Some mailers split a character over
    // two words; so when the words of one charset that follow each other
    // (only blanks between them) give replacement characters, they are also
    // decoded together, and the reading with fewer replacements wins.
    QByteArray groupCharset;
    QList<QByteArray> groupWords;
    auto flushGroup = [&]() {
        if (groupWords.isEmpty())
            return;
        QTextCodec *codec = groupCharset.contains("ascii") ? nullptr : codecNamed(groupCharset);
        QString separate;
        for (const QByteArray &word : std::as_const(groupWords))
            separate += codec ? decodeWith(codec, word) : QString::fromLatin1(word);
        if (codec && groupWords.size() > 1 && separate.contains(ReplacementChar)) {
            const QString joined = decodeWith(codec, groupWords.join());
            if (joined.count(ReplacementChar) < separate.count(ReplacementChar))
                separate = joined;
        }
        result += separate;
        groupWords.clear();
        groupCharset.clear();
    };
    auto appendLiteral = [&](QByteArrayView bytes) {
        if (bytes.isEmpty() || onlyBlanks(bytes))
            return;
        flushGroup();
        result += QString::fromLatin1(bytes);
    };

    qsizetype pos = 0;          // where the search for the next word starts
    qsizetype literalStart = 0; // start of the text not yet appended
    qsizetype nextEnd = 0;      // the "?=" the last end search found
    while (pos < work.size()) {
        const qsizetype start = work.indexOf("=?", pos);
        if (start < 0)
            break;
        qsizetype marker = -1;
        if (!findMarker(work, start, &marker)) {
            pos = start + 2; // not a word: its text stays as it is
            continue;
        }
        // Every "?=" search starts beyond the previous one, so a header full
        // of unterminated words costs one pass.
        if (nextEnd < marker + 3) {
            nextEnd = work.indexOf("?=", marker + 3);
            if (nextEnd < 0)
                break; // no word can end any more
        }
        // A word that would swallow the opening of another is none (its
        // last text byte may be base64 padding, which the "?=" follows).
        // This also keeps the work linear when many openings share one end.
        const qsizetype textLength = nextEnd - (marker + 3);
        if (textLength > 1
            && QByteArrayView(work).sliced(marker + 3, textLength - 1).contains("=?")) {
            pos = start + 2;
            continue;
        }
        const QByteArray word = work.mid(start, nextEnd + 2 - start);
        QByteArray charset;
        bool ok = false;
        const QByteArray decoded = encodedWordDecodeSeparatePart(word, charset, &ok);
        if (!ok || charset.isEmpty()) {
            pos = start + 2;
            continue;
        }
        appendLiteral(QByteArrayView(work).sliced(literalStart, start - literalStart));
        charset = charset.toLower();
        if (!groupWords.isEmpty() && charset != groupCharset)
            flushGroup();
        groupCharset = charset;
        groupWords.append(decoded);
        pos = literalStart = nextEnd + 2;
    }
    appendLiteral(QByteArrayView(work).sliced(literalStart));
    flushGroup();
    return result;
}

QByteArray Encode::encodedWordEncode(const QString &text, const QByteArray &charset)
{
    if (text.isEmpty())
        return QByteArray();

    QByteArray label = charset;
    const bool utf8 = charset.compare("utf-8", Qt::CaseInsensitive) == 0;
    QTextCodec *codec = utf8 ? nullptr : codecNamed(charset);
    if (!utf8 && !codec) {
        log_error(QStringLiteral("Unknown mail charset \"%1\"; the text is encoded as utf-8")
                      .arg(QString::fromLatin1(charset)),
                  QStringLiteral("Encode::encodedWordEncode"));
        label = "utf-8";
    }

    // A word holds as many whole characters as fit in 40 bytes, encoded
    // together from a fresh state: no byte-order mark, and a shift encoding
    // (ISO-2022-JP) returns to ASCII at its end, so every word stands alone.
    // Encoding each character alone would put an empty segment between two
    // characters, which decoders show as U+FFFD.
    const QByteArray lineFeed = codec && !utfEncodingOf(codec) ? encodedLineFeed(codec)
                                                               : QByteArray();
    auto encode = [&](const QString &piece) {
        if (!codec)
            return encodeUtf(QStringConverter::Utf8, piece, false);
        if (const auto utf = utfEncodingOf(codec))
            return encodeUtf(*utf, piece, false);
        return encodeLegacy(codec, piece, &lineFeed);
    };

    constexpr qsizetype MaxWordBytes = 40;
    QList<QByteArray> words;
    QString pendingText;
    QByteArray pending;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length;) {
        // A surrogate pair is one character.
        qsizetype units = 1;
        if (text[i].isHighSurrogate() && i + 1 < length && text[i + 1].isLowSurrogate())
            units = 2;
        const QString character = text.mid(i, units);
        i += units;
        QByteArray candidate = encode(pendingText + character);
        // Every character takes at least one byte, so the second bound only
        // keeps the work per character small should a codec write none.
        if (!pendingText.isEmpty()
            && (candidate.size() > MaxWordBytes || pendingText.size() >= 2 * MaxWordBytes)) {
            words.append(makeWord(label, pending));
            pendingText.clear();
            candidate = encode(character);
        }
        pendingText += character;
        pending = candidate;
    }
    if (!pending.isEmpty() || words.isEmpty())
        words.append(makeWord(label, pending));
    return words.join("\r\n ");
}

} // namespace Tamsel
