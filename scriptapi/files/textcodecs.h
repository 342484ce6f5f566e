#pragma once
#include "scriptapi/vespid_export.h"
#include <QByteArray>
#include <QString>
#include <QTextCodec>

// The system's own text codecs and the choice of a codec by the name a
// script gives. The codecs plug into Qt's codec registry: once made, Qt finds
// them by name ("Hex", "Base64") and number (3000, 3001) like its own. They
// are made once per process, on first use, and never freed (Qt keeps every
// registered codec until the process ends). Any thread may use them; they
// hold no data.
namespace Codec8 {

// Text as the hexadecimal digits (lower case, two per byte) of its bytes in
// the locale's codec. Decoding keeps the bytes 0-9 and a-z only (so upper
// case digits are dropped) and skips letters that are no hexadecimal digits;
// a conversion state, when given, receives the number of dropped bytes and
// no remaining bytes.
class VESPID_EXPORT CHexCodec : public QTextCodec
{
public:
    static constexpr int Mib = 3000;
    // The one hex codec of the process, made (and registered) on first use.
    static CHexCodec *instance();

    QByteArray name() const override; // "Hex"
    int mibEnum() const override;     // 3000

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override;
    QByteArray convertFromUnicode(const QChar *in, int length,
                                  ConverterState *state) const override;

private:
    CHexCodec() = default;
    ~CHexCodec() override = default;
};

// Text as the base64 form (RFC 4648, padded, no line breaks) of its bytes in
// the locale's codec. Decoding keeps the bytes of the base64 alphabet and
// "=" and drops every other; the state is filled as for the hex codec.
class VESPID_EXPORT CBase64Codec : public QTextCodec
{
public:
    static constexpr int Mib = 3001;
    static CBase64Codec *instance();

    QByteArray name() const override; // "Base64"
    int mibEnum() const override;     // 3001

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override;
    QByteArray convertFromUnicode(const QChar *in, int length,
                                  ConverterState *state) const override;

private:
    CBase64Codec() = default;
    ~CBase64Codec() override = default;
};

// The codec a script names: the one Qt knows by the name, else (ignoring
// case) the hex or base64 codec for "Hex" or "Base64"; null for any other
// name, the empty one included.
VESPID_EXPORT QTextCodec *codecForScriptName(const QString &name);
// Qt's "UTF-8" codec, the default wherever a script names no known codec.
VESPID_EXPORT QTextCodec *defaultCodec();
// True for the hex and base64 codecs, which keep no state between calls and
// so must see a text or byte sequence whole.
VESPID_EXPORT bool isOwnCodec(const QTextCodec *codec);

} // namespace Codec8
