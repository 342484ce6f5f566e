/*
 * Gives scripts a mutable array of bytes with range-checked access, slices and conversions to and
 * from text. The create method picks a constructor from the script's arguments; scriptValue then
 * wraps the object in a script proxy whose toString accepts a codec, and fromScriptValue finds the
 * object behind such a proxy again. Slices and conversions build new arrays that reach the script
 * by the same wrapping. Errors are not C++ exceptions: they are set on the engine, and the method
 * returns a fallback value such as 0 or null.
 */
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/scriptownership_p.h"
#include "scriptapi/files/textcodecs.h"
#include <QJSEngine>
#include <QVariant>
#include <cmath>
#include <limits>

namespace Utility8 {

namespace {

const QString IndexOutOfRange = QStringLiteral("Index is out of range.");

QTextCodec *chosenCodec(const QString &name)
{
    QTextCodec *codec = Codec8::codecForScriptName(name);
    return codec ? codec : Codec8::defaultCodec();
}

// A script number as an index: its integer part; false for NaN and
// infinities (never in range).
bool toIndex(double value, qint64 &index)
{
    // The bound keeps the cast to qint64 defined and lets two accepted values be added without
    // overflow. Truncation goes toward zero: 2.9 becomes 2, and -0.5 becomes 0, which passes a
    // later test for negative indexes.
    if (!std::isfinite(value) || std::fabs(value) > 1e15)
        return false;
    index = qint64(std::trunc(value));
    return true;
}

// The text form of a script value for the two-argument constructor; false
// for values that are no texts, numbers or booleans.
bool textOf(const QJSValue &value, QString &text)
{
    if (!value.isString() && !value.isNumber() && !value.isBool())
        return false;
    text = value.toString();
    return true;
}

// The stand-in's key for the object behind it.
const QString ObjectKey = QStringLiteral("__lomvardByteArray");
// The dynamic property of an engine that keeps its stand-in maker.
const char MakerProperty[] = "lomvardByteArrayStandIn";

// Makes the stand-in of a wrapped byte array: toString(codec) decodes,
// every other member is the object's own (methods bound to it).
const char StandInMaker[] = R"JS((function (key) {
    return function (target) {
        return new Proxy(target, {
            get: function (object, name) {
                if (name === key)
                    return object;
                if (name === 'toString')
                    return function (codec) {
                        return object.decodeText(codec === undefined || codec === null
                                                 ? '' : String(codec));
                    };
                var value = object[name];
                return typeof value === 'function' ? value.bind(object) : value;
            },
            set: function (object, name, value) {
                object[name] = value;
                return true;
            }
        });
    };
}))JS";

} // namespace

SByteArray::SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                       QJSEngine *interpreter)
    : FrameworkObject(frame, log)
    , m_pInterpreter(interpreter)
{
    setObjectName(QStringLiteral("ByteArray"));
}

SByteArray::SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, int length,
                       QJSEngine *interpreter)
    : SByteArray(frame, log, interpreter)
{
    if (length < 0) {
        raise(QStringLiteral("Initial array length cannot be negative."));
        return;
    }
    m_bytes = QByteArray(length, '\0');
}

SByteArray::SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                       const QString &text, const QString &codecName, QJSEngine *interpreter)
    : SByteArray(frame, log, interpreter)
{
    m_bytes = chosenCodec(codecName)->fromUnicode(text);
}

SByteArray::SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                       const SByteArray &first, const SByteArray &second,
                       QJSEngine *interpreter)
    : SByteArray(frame, log, interpreter)
{
    m_bytes = first.m_bytes + second.m_bytes;
}

SByteArray::SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                       const QByteArray &bytes, QJSEngine *interpreter)
    : SByteArray(frame, log, interpreter)
{
    m_bytes = bytes;
}

SByteArray::SByteArray(const SByteArray &other)
    : SByteArray(other.m_pEnvironment, other.m_pLogInterface, other.m_bytes,
                 other.m_pInterpreter)
{
}

SByteArray &SByteArray::operator=(const SByteArray &other)
{
    m_bytes = other.m_bytes;
    return *this;
}

SByteArray::~SByteArray() = default;

SByteArray *SByteArray::create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                               DVCore::ILogInterface *log, QJSEngine *interpreter)
{
    auto fail = [interpreter](const QString &message) -> SByteArray * {
        if (interpreter)
            interpreter->throwError(message);
        return nullptr;
    };
    if (arguments.size() == 1) {
        const QJSValue &value = arguments.first();
        if (value.isString())
            return new SByteArray(frame, log, value.toString(), QString(), interpreter);
        bool ok = false;
        double number = 0;
        if (value.isNumber() || value.isBool()) {
            number = value.toNumber();
            ok = std::isfinite(number);
        } else if (!value.isUndefined() && !value.isNull() && !value.isQObject()
                   && !value.isObject()) {
            number = value.toVariant().toDouble(&ok);
            ok = ok && std::isfinite(number);
        }
        if (!ok || number > double(std::numeric_limits<int>::max()))
            return fail(QStringLiteral("Invalid argument was passed to ByteArray constructor"));
        const double length = std::trunc(number);
        // Negative lengths shrink to -1 because casting a huge negative double to int is
        // undefined; the constructor then raises its own message. A length of 3.7 gives three
        // bytes, while -0.5 truncates to zero and gives an empty array.
        return new SByteArray(frame, log, length < 0 ? -1 : int(length), interpreter);
    }
    if (arguments.size() == 2) {
        // Arrays are tried before texts, and the arguments must be two arrays or two plain values:
        // an array paired with a string ends in the error below. So does an undefined codec name,
        // since textOf refuses it.
        SByteArray *first = fromScriptValue(arguments.at(0));
        SByteArray *second = fromScriptValue(arguments.at(1));
        if (first && second)
            return new SByteArray(frame, log, *first, *second, interpreter);
        QString text;
        QString codecName;
        if (textOf(arguments.at(0), text) && textOf(arguments.at(1), codecName))
            return new SByteArray(frame, log, text, codecName, interpreter);
        return fail(QStringLiteral("Invalid arguments were passed to ByteArray constructor"));
    }
    return fail(QStringLiteral("Invalid number of arguments passed to ByteArray constructor"));
}

QJSValue SByteArray::scriptValue(QJSEngine *engine, SByteArray *array)
{
    if (!engine || !array)
        return QJSValue(QJSValue::NullValue);
    FilesScript::returnedToScript(array, array->getEnvironment());
    // A script error raised while the array was made is pending: running
    // script code now would swallow it.
    if (engine->hasError())
        return engine->newQObject(array);
    // The maker is evaluated once per engine and kept on the engine itself, as a function made by
    // one engine cannot be used in another. The evaluated script takes the key as its argument,
    // which keeps the name it tests equal to the one fromScriptValue asks for.
    QJSValue maker = engine->property(MakerProperty).value<QJSValue>();
    if (!maker.isCallable()) {
        maker = engine->evaluate(QString::fromLatin1(StandInMaker)).call({QJSValue(ObjectKey)});
        engine->setProperty(MakerProperty, QVariant::fromValue(maker));
    }
    return maker.call({engine->newQObject(array)});
}

SByteArray *SByteArray::fromScriptValue(const QJSValue &value)
{
    if (value.isQObject())
        return qobject_cast<SByteArray *>(value.toQObject());
    if (!value.isObject())
        return nullptr;
    const QJSValue behind = value.property(ObjectKey);
    return behind.isQObject() ? qobject_cast<SByteArray *>(behind.toQObject()) : nullptr;
}

QString SByteArray::decodeText(const QString &codecName) const
{
    return toString(codecName);
}

QString SByteArray::toString() const
{
    return toString(QString());
}

QString SByteArray::toString(const QString &codecName) const
{
    QString text = chosenCodec(codecName)->toUnicode(m_bytes);
    // Bytes the codec cannot decode come out as U+FFFD and are shown as '?', as is a genuine
    // U+FFFD in the data, so encoding the text again need not give the same bytes.
    text.replace(QChar(0xFFFD), QLatin1Char('?'));
    return text;
}

int SByteArray::getAt(double index)
{
    qint64 at = 0;
    if (!toIndex(index, at) || at < 0 || at >= m_bytes.size()) {
        raise(IndexOutOfRange);
        return 0;
    }
    // The cast to unsigned matters where char is signed: byte 0xFF would otherwise read as -1
    // instead of 255.
    return int(static_cast<unsigned char>(m_bytes.at(at)));
}

void SByteArray::putAt(double index, double value)
{
    qint64 at = 0;
    if (!toIndex(index, at) || at < 0 || at >= m_bytes.size()) {
        raise(IndexOutOfRange);
        return;
    }
    qint64 byte = 0;
    // The sign is tested on the untruncated value, so -0.5 is refused, whereas 255.9 passes and is
    // stored as 255.
    if (!toIndex(value, byte) || value < 0 || byte > 255) {
        raise(QStringLiteral("Value is out of range [0..255]."));
        return;
    }
    m_bytes[at] = char(byte);
}

QJSValue SByteArray::getSubArray(double start, double length)
{
    // Without an interpreter there is no script to give an array to.
    if (!m_pInterpreter)
        return QJSValue(QJSValue::NullValue);
    return scriptValue(m_pInterpreter, subArray(start, length));
}

QJSValue SByteArray::convertTo()
{
    return QJSValue(QJSValue::NullValue);
}

QJSValue SByteArray::convertTo(const QString &codecName)
{
    if (!m_pInterpreter)
        return QJSValue(QJSValue::NullValue);
    return scriptValue(m_pInterpreter, converted(codecName));
}

SByteArray *SByteArray::subArray(double start, double length)
{
    qint64 from = 0;
    qint64 count = 0;
    const qint64 size = m_bytes.size();
    // The start must name an existing byte, so an empty array refuses every start. A negative
    // length means up to the end, but only while start plus length is not below zero: with ten
    // bytes and start 4, length -4 yields bytes 4 to 9, and -5 raises the error.
    if (!toIndex(start, from) || !toIndex(length, count) || from < 0 || from > size - 1
        || from + count < 0 || from + count > size) {
        raise(IndexOutOfRange);
        return nullptr;
    }
    const QByteArray part = count < 0 ? m_bytes.mid(from) : m_bytes.mid(from, count);
    return new SByteArray(m_pEnvironment, m_pLogInterface, part, m_pInterpreter);
}

SByteArray *SByteArray::converted(const QString &codecName)
{
    QByteArray converted;
    // The result holds the digits as ASCII bytes: 0x41 0x42 becomes the four bytes "4142". A name
    // that is neither of the two returns null without raising an error.
    if (codecName.compare(QLatin1String("Hex"), Qt::CaseInsensitive) == 0)
        converted = m_bytes.toHex();
    else if (codecName.compare(QLatin1String("Base64"), Qt::CaseInsensitive) == 0)
        converted = m_bytes.toBase64();
    else
        return nullptr;
    return new SByteArray(m_pEnvironment, m_pLogInterface, converted, m_pInterpreter);
}

// Setting the error does not leave the C++ code, so callers must return by themselves right after.
// Without an interpreter the message is dropped, and the caller's fallback value is the only sign
// of the failure.
void SByteArray::raise(const QString &message) const
{
    if (m_pInterpreter)
        m_pInterpreter->throwError(message);
}

} // namespace Utility8
