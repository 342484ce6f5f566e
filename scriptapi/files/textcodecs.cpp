#include "scriptapi/files/textcodecs.h"

namespace Codec8 {

namespace {

QTextCodec *localeCodec()
{
    return QTextCodec::codecForLocale();
}

QByteArray localeBytes(const QChar *in, int length)
{
    if (!in || length <= 0)
        return QByteArray();
    return localeCodec()->fromUnicode(QStringView(in, length));
}

void reportDropped(QTextCodec::ConverterState *state, int dropped)
{
    if (!state)
        return;
    state->invalidChars = dropped;
    state->remainingChars = 0;
}

bool isHexKept(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool isBase64Kept(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || c == '+' || c == '/' || c == '=';
}

QByteArray keepOnly(const char *in, int length, bool (*kept)(char), int &dropped)
{
    QByteArray result;
    dropped = 0;
    if (!in || length <= 0)
        return result;
    result.reserve(length);
    for (int i = 0; i < length; ++i) {
        if (kept(in[i]))
            result.append(in[i]);
        else
            ++dropped;
    }
    return result;
}

} // namespace

// ------------------------------------------------------------ hex

CHexCodec *CHexCodec::instance()
{
    // Made once; Qt's registry keeps (and at exit frees) it.
    static CHexCodec *const codec = new CHexCodec;
    return codec;
}

QByteArray CHexCodec::name() const
{
    return QByteArrayLiteral("Hex");
}

int CHexCodec::mibEnum() const
{
    return Mib;
}

QString CHexCodec::convertToUnicode(const char *in, int length, ConverterState *state) const
{
    int dropped = 0;
    const QByteArray digits = keepOnly(in, length, isHexKept, dropped);
    reportDropped(state, dropped);
    return localeCodec()->toUnicode(QByteArray::fromHex(digits));
}

QByteArray CHexCodec::convertFromUnicode(const QChar *in, int length, ConverterState *) const
{
    return localeBytes(in, length).toHex();
}

// ------------------------------------------------------------ base64

CBase64Codec *CBase64Codec::instance()
{
    static CBase64Codec *const codec = new CBase64Codec;
    return codec;
}

QByteArray CBase64Codec::name() const
{
    return QByteArrayLiteral("Base64");
}

int CBase64Codec::mibEnum() const
{
    return Mib;
}

QString CBase64Codec::convertToUnicode(const char *in, int length, ConverterState *state) const
{
    int dropped = 0;
    const QByteArray text = keepOnly(in, length, isBase64Kept, dropped);
    reportDropped(state, dropped);
    return localeCodec()->toUnicode(QByteArray::fromBase64(text));
}

QByteArray CBase64Codec::convertFromUnicode(const QChar *in, int length, ConverterState *) const
{
    return localeBytes(in, length).toBase64();
}

// ------------------------------------------------------------ choice

namespace {

// Qt's codec registry lists a codec from its base constructor on, so a
// look-up on another thread could meet one of ours half made (its name()
// still pure virtual). Both are made before any look-up of the script
// codecs, and once when the library is loaded, before threads ask.
void makeOwnCodecs()
{
    CHexCodec::instance();
    CBase64Codec::instance();
}

const bool s_ownCodecsMade = (makeOwnCodecs(), true);

} // namespace

QTextCodec *codecForScriptName(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    makeOwnCodecs();
    if (QTextCodec *codec = QTextCodec::codecForName(name.toLatin1()))
        return codec;
    if (name.compare(QLatin1String("Hex"), Qt::CaseInsensitive) == 0)
        return CHexCodec::instance();
    if (name.compare(QLatin1String("Base64"), Qt::CaseInsensitive) == 0)
        return CBase64Codec::instance();
    return nullptr;
}

QTextCodec *defaultCodec()
{
    static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
    return codec;
}

bool isOwnCodec(const QTextCodec *codec)
{
    return codec && (codec->mibEnum() == CHexCodec::Mib || codec->mibEnum() == CBase64Codec::Mib);
}

} // namespace Codec8
