/*
 * Converts database text between codecs, sorts result columns into a few kind names, tells which
 * script types a kind can be read as, and masks passwords in connection texts. Encoded bytes
 * travel inside a QString, one character from 0 to 255 per byte, so convertTo and convertFrom must
 * agree on that form. The names returned by columnKind are the ones CanBeConverted compares
 * against.
 */
#include "scriptapi/database/databaseconversion.h"
#include "scriptapi/files/textcodecs.h"
#include "core/flow/variabletypes.h"
#include <QMetaType>
#include <QRegularExpression>
#include <QSqlField>
#include <QTextCodec>

namespace {

bool isUtf16Name(const QString &name)
{
    return name.compare(QLatin1String("UTF16"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("UTF-16"), Qt::CaseInsensitive) == 0;
}

bool isUtf32Name(const QString &name)
{
    return name.compare(QLatin1String("UTF32"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("UTF-32"), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace Database8 {

QString convertTo(const QString &text, const QString &codecName)
{
    if (codecName.isEmpty() || isUtf16Name(codecName))
        return text;
    QTextCodec *codec = Codec8::codecForScriptName(codecName);
    if (!codec)
        return text;
    // Each encoded byte becomes one character: with a UTF-8 codec, U+00E9 turns into the two
    // characters U+00C3 and U+00A9.
    return QString::fromLatin1(codec->fromUnicode(text));
}

QString convertFrom(const QString &text, const QString &codecName)
{
    if (codecName.isEmpty())
        return text;
    if (isUtf16Name(codecName)) {
        // The text is cut at the first zero character, so anything after a terminator is dropped.
        const qsizetype end = text.indexOf(QChar(0));
        return end < 0 ? text : text.left(end);
    }
    if (isUtf32Name(codecName)) {
        QList<uint> codePoints;
        codePoints.reserve(text.size() / 2);
        // Each code point takes two characters, low half first: 0xF600 and 0x0001 give 0x1F600. An
        // odd character at the end is ignored.
        for (qsizetype i = 0; i + 1 < text.size(); i += 2)
            codePoints.append(uint(text.at(i).unicode()) | (uint(text.at(i + 1).unicode()) << 16));
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()),
                                 codePoints.size());
    }
    // toLatin1 makes every character above 255 a question mark.
    const QByteArray bytes = text.toLatin1();
    if (QTextCodec *codec = Codec8::codecForScriptName(codecName))
        return codec->toUnicode(bytes);
    return QString::fromLatin1(bytes);
}

QString columnKind(const QSqlField &field)
{
    if (!field.isValid())
        return QStringLiteral("UNKNOWN");
    switch (field.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QStringLiteral("INTEGER");
    case QMetaType::Double:
        return QStringLiteral("REAL");
    case QMetaType::Char:
    case QMetaType::QChar:
    case QMetaType::QString:
        return QStringLiteral("STRING");
    case QMetaType::QByteArray:
        return QStringLiteral("BINARY");
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return QStringLiteral("DATETIME");
    // Types not listed, such as Bool, end up here, and CanBeConverted then refuses every request
    // for them.
    default:
        return QStringLiteral("UNKNOWN");
    }
}

bool CanBeConverted(const QString &kind, int requestedType)
{
    const bool text = requestedType == int(VariableType::Text);
    const bool number = requestedType == int(VariableType::Rational);
    const bool date = requestedType == int(VariableType::Date);
    const bool binary = requestedType == BinaryRequest;
    // Stands for any requested type besides the four named ones. Numbers and strings accept it,
    // dates do not.
    const bool other = !text && !number && !date && !binary;
    auto is = [&kind](const char *name) {
        return kind.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("INTEGER") || is("REAL"))
        return text || number || other;
    if (is("DATETIME"))
        return text || date;
    if (is("STRING"))
        return !binary;
    if (is("BINARY"))
        return true;
    return false;
}

QString maskedConnectionText(const QString &text)
{
    // A key starts the text or follows a ";"; a value runs to the next ";"
    // unless it is braced, where "}}" stands for one "}".
    static const QRegularExpression key(QStringLiteral("(?:^|;)\\s*(?:pwd|password)\\s*=\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype from = 0;
    const qsizetype length = text.size();
    for (;;) {
        // The search resumes at the ";" that ended the last value, because the pattern needs that
        // character to recognise a key directly behind it.
        const QRegularExpressionMatch match = key.match(text, from);
        if (!match.hasMatch())
            break;
        const qsizetype valueStart = match.capturedEnd();
        qsizetype valueEnd = valueStart;
        if (valueStart < length && text.at(valueStart) == QLatin1Char('{')) {
            // A ";" inside braces does not end the value: "PWD={x;y}};z};Db=b" becomes
            // "PWD=***;Db=b". If the closing brace is missing, the scan reaches the end and the
            // whole rest is masked.
            valueEnd = valueStart + 1;
            while (valueEnd < length) {
                if (text.at(valueEnd) == QLatin1Char('}')) {
                    if (valueEnd + 1 < length && text.at(valueEnd + 1) == QLatin1Char('}')) {
                        valueEnd += 2;
                        continue;
                    }
                    ++valueEnd;
                    break;
                }
                ++valueEnd;
            }
            // Whatever follows a closing brace up to the next ";" belongs to
            // the value too.
        }
        const qsizetype semicolon = text.indexOf(QLatin1Char(';'), valueEnd);
        valueEnd = semicolon < 0 ? length : semicolon;
        // Copies the text up to and including the key and its "=", so only the value is replaced.
        // The mask has a fixed length and is written even for an empty value.
        result += QStringView(text).mid(from, valueStart - from);
        result += QLatin1String("***");
        from = valueEnd;
    }
    result += QStringView(text).mid(from);
    return result;
}

} // namespace Database8
