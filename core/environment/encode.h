#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>
#include <array>
#include <string>

namespace Tamsel {

// The one place where the system turns bytes into text and text into bytes:
// named encodings, byte-order marks, detection of undeclared encodings,
// cleaning of file names made from outside names, quoted-printable and the
// encoded words of mail headers. All functions are static and reentrant; any
// thread may call them at any time. Undecodable input never fails loudly:
// invalid bytes become U+FFFD, characters an encoding lacks become the
// encoding's substitute, and an unknown encoding name gives an empty result.
class KARNEL_EXPORT Encode
{
public:
    Encode() = delete;

    // ---- Decoding --------------------------------------------------------
    // The pointer forms take a length; below zero means "up to the
    // terminating zero byte" (or zero unit). A null pointer gives "".
    static QString fromUtf8(const char *data, int length = -1);
    static QString fromUtf8(const QByteArray &data);
    // A leading byte-order mark sets the byte order and is dropped;
    // without one the units are in host order.
    static QString fromUtf16(const ushort *data, int length = -1);
    static QString fromLatin1(const char *data, int length = -1);
    static QString fromLatin1(const QByteArray &data);
    static QString fromMacRoman(const char *data, int length);
    static QString fromMacRoman(const QByteArray &data);
    static QString fromShiftJis(const char *data, int length);
    static QString fromShiftJis(const QByteArray &data);
    // IBM code page 437, the original PC set that zip archives made on
    // MS-DOS and Windows use for names without the UTF-8 flag.
    static QString fromIbm437(const QByteArray &data);
    // Decoded by the named codec; "" when no codec has that name.
    static QString fromEncoding(const QByteArray &codecName, const char *data, int length);
    static QString fromEncoding(const QByteArray &codecName, const QByteArray &data);
    // The whole array through the codec "UTF-8", "UTF-16" or "Apple Roman";
    // the UTF decoders drop a leading byte-order mark (UTF-16 takes its byte
    // order from it, else host order).
    static QString useUtf8Codec(const QByteArray &data);
    static QString useUtf16Codec(const QByteArray &data);
    static QString useAppleRomanCodec(const QByteArray &data);
    // UTF-16 after a UTF-16 byte-order mark, else UTF-8.
    static QString fromLocalFilepath(const QByteArray &data);
    static QString fromLocalFilepath(const char *data, int length = -1);
    // Bytes whose encoding nobody declared; the three behave identically:
    // UTF-16 after a UTF-16 byte-order mark, UTF-8 after the UTF-8 mark or
    // when the bytes are valid UTF-8 (so ASCII and "" too), Mac OS Roman
    // when seemsMacRoman(), else Latin-1.
    static QString fromUnknownText(const QByteArray &data);
    static QString fromUnknownText(const char *data, int length = -1);
    static QString fromUnknownFilepath(const QByteArray &data);
    static QString fromUnknownFilepath(const char *data, int length = -1);
    static QString fromLocalText(const QByteArray &data);
    static QString fromLocalText(const char *data, int length = -1);

    // ---- Encoding --------------------------------------------------------
    // UTF-8; with `withBom` the mark EF BB BF comes first.
    static QByteArray toUtf8(const QString &text, bool withBom = false);
    // UTF-8 without a mark, as QString::toUtf8 gives it, into a buffer the
    // caller keeps for the next text: no allocation once it is large
    // enough, and plain ASCII copied unit by unit (for hot paths that hand
    // short texts to C libraries).
    static void toUtf8Into(const QString &text, std::string &out);
    // The byte-order mark, then the units in host order (FF FE and
    // little-endian units on Intel).
    static QByteArray toUtf16(const QString &text);
    // Latin-1; characters outside it become "?".
    static QByteArray toLatin1(const QString &text);
    static QByteArray toLocalText(const QString &text);
    // UTF-8 without byte-order mark.
    static QByteArray toLocalFilepath(const QString &text);
    static QByteArray toUnknownFilepath(const QString &text);
    static QByteArray toUnknownText(const QString &text);
    static QByteArray toMacRoman(const QString &text);
    static QByteArray toShiftJis(const QString &text);
    // Encoded by the named codec; empty when no codec has that name. The
    // codecs "UTF-8", "UTF-16" and "UTF-32" write a byte-order mark first;
    // the explicit-endian UTF-16 and UTF-32 codecs write none.
    static QByteArray toEncoding(const QByteArray &codecName, const QString &text);

    // ---- Tests -----------------------------------------------------------
    static bool hasUtf16Bom(const QByteArray &data); // starts FE FF or FF FE
    static bool hasUtf8Bom(const QByteArray &data);  // starts EF BB BF
    // The codec exists and decodes `data` without an invalid or incomplete
    // sequence (for codecs other than UTF: without a replacement character).
    static bool isValidEncoding(const QByteArray &codecName, const QByteArray &data);
    static bool isValidUtf8(const QByteArray &data);
    // The Mac Roman score (sum over the bytes 0x80 and above of the Mac Roman
    // weight minus the Latin-1 weight) is greater than 1.
    static bool seemsMacRoman(const QByteArray &data);
    static qint64 macRomanScore(const QByteArray &data);

    // ---- Names and paths -------------------------------------------------
    // The handle functions replace their characters by "_" in place.
    static void handleAsciiControlChars(QString &text); // U+0000-U+001F, U+007F
    static void handleReplacementChars(QString &text);  // U+FFFD, U+FFFC
    static void handleColons(QString &text);
    static void handleAsciiSeparators(QString &text); // * ? " < > |
    static void handleAsciiSlash(QString &text);
    static void handleAsciiBackslash(QString &text);
    static QString normalizeForm_D(const QString &text);
    static QString normalizeForm_C(const QString &text);
    static QString normalizeColonInRelativePath(const QString &path);
    // Every "/"-separated component that starts with "." gets "_" instead.
    static QString normalizeDotAtBegin(const QString &path);

    // Cleaners for names and paths made from outside names (FTP, mail,
    // archives, client submissions). The result is in Unicode form NFC, the
    // form Linux tools and clients write. Never pass a path read from the
    // file system: such a path is used byte for byte.
    // The name cleaners give a single path component: the slash is replaced
    // and the names "." and ".." become "_" and "_.". An empty name stays
    // empty; the caller decides what to use instead.
    static QString normalizeFilenameForLocal(const QString &name);
    static QString normalizeFilenameForAny(const QString &name);
    // The path cleaners keep slashes and colons; they do not keep a path
    // inside a root ("..", absolute paths): callers check that.
    static QString normalizeFilepathForLocal(const QString &path);
    static QString normalizeFilepathForAny(const QString &path);
    static QByteArray normalizeFilepathForLocalToUtf8(const QString &path);

    // ---- Mail headers ----------------------------------------------------
    // Decodes quoted-printable bytes ("=" and two upper-case hexadecimal
    // digits; "=" CR LF is a soft line break). `ok`, when given, is true only
    // when the whole input was decoded; otherwise the result holds the bytes
    // decoded before the offending "=".
    static QByteArray quotedPrintableDecode(const QByteArray &data, bool *ok = nullptr);
    // Decodes one word "=?charset?Q?text?=" or "=?charset?B?text?=". On
    // success sets `charset` and `ok` and returns the bytes; on failure
    // returns `word` unchanged with `ok` false and `charset` untouched.
    static QByteArray encodedWordDecodeSeparatePart(const QByteArray &word, QByteArray &charset,
                                                    bool *ok = nullptr);
    // Decodes a header. Without "=?" the header is read (up to a zero byte)
    // in the local 8-bit encoding when `localEncoding` is set, else as
    // Latin-1. Otherwise line breaks are removed, encoded words are decoded
    // in their charset (Latin-1 for ASCII and unknown charsets), whitespace
    // between two encoded words is dropped, adjacent words of one charset
    // are decoded together, other text is read as Latin-1, and a word that
    // cannot be decoded stays as it is.
    static QString encodedWordDecode(const QByteArray &header, bool localEncoding = false);
    // The text as base64 encoded words of at most 40 source bytes each,
    // folded with CR LF and a blank. Each character is encoded by itself so
    // that every word stands alone. "" gives an empty result. A charset
    // that no codec knows is logged and the text is encoded as "utf-8".
    static QByteArray encodedWordEncode(const QString &text, const QByteArray &charset);

private:
    // Weights (0 to 4) of the bytes 0x80 to 0xFF: how typical each is in
    // Latin-1 and in Mac OS Roman text. Index: byte value - 0x80.
    static const std::array<unsigned char, 128> probLatin1;
    static const std::array<unsigned char, 128> probMacRoman;
    // Value of each byte as an upper-case hexadecimal digit; 130 for any
    // other byte.
    static const std::array<unsigned char, 256> quotedPrintableHexmapArray;
};

} // namespace Tamsel
