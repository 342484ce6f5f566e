#include "scripthost/objectmodel/aedesc.h"
#include "core/environment/encode.h"
#include <QStringDecoder>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

template<typename T>
QByteArray aeRaw(T value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof(T)));
}

template<typename T>
bool aeReadRaw(const QByteArray &data, T &value)
{
    if (data.size() != qsizetype(sizeof(T)))
        return false;
    std::memcpy(&value, data.constData(), sizeof(T));
    return true;
}

bool isTextType(DescType t)
{
    return t == typeChar || t == typeUnicodeText || t == typeUTF8Text;
}

bool isNumberType(DescType t)
{
    return t == typeSInt16 || t == typeSInt32 || t == typeIEEE64BitFloatingPoint;
}

bool isBoolType(DescType t)
{
    return t == typeBoolean || t == typeTrue || t == typeFalse;
}

// Text of a text descriptor as the layer reads it ('TEXT' by the one rule
// of AEDesc::decodeCharText).
QString aeTextOf(const AEDesc &desc)
{
    const QByteArray &d = desc.data();
    if (desc.type() == typeUnicodeText)
        return QString(reinterpret_cast<const QChar *>(d.constData()), d.size() / 2);
    if (desc.type() == typeUTF8Text)
        return Tamsel::Encode::fromUtf8(d);
    return AEDesc::decodeCharText(d);
}

AEDesc aeTextAs(const QString &text, DescType t)
{
    if (t == typeUnicodeText)
        return AEDesc::fromText(text);
    if (t == typeUTF8Text)
        return AEDesc::fromUtf8(text);
    return AEDesc::fromMacRoman(text);
}

bool aeNumberOf(const AEDesc &desc, double &value)
{
    if (desc.type() == typeSInt16) {
        qint16 v;
        if (!aeReadRaw(desc.data(), v))
            return false;
        value = v;
        return true;
    }
    if (desc.type() == typeSInt32) {
        qint32 v;
        if (!aeReadRaw(desc.data(), v))
            return false;
        value = v;
        return true;
    }
    if (desc.type() == typeIEEE64BitFloatingPoint)
        return aeReadRaw(desc.data(), value) && std::isfinite(value);
    return false;
}

bool aeBoolOf(const AEDesc &desc, bool &value)
{
    if (desc.type() == typeTrue || desc.type() == typeFalse) {
        value = desc.type() == typeTrue;
        return true;
    }
    if (desc.type() != typeBoolean || desc.data().size() != 1)
        return false;
    value = desc.data().at(0) != 0;
    return true;
}

// A number as an integer type: whole numbers only, inside the type's range.
template<typename T>
bool aeIntegerAs(double value, AEDesc &out, AEDesc (*make)(T))
{
    if (!std::isfinite(value) || value != std::floor(value)
        || value < double(std::numeric_limits<T>::min())
        || value > double(std::numeric_limits<T>::max()))
        return false;
    out = make(T(value));
    return true;
}

OSErr aeNumberAs(double value, DescType toType, AEDesc &out)
{
    bool ok = false;
    if (toType == typeSInt16)
        ok = aeIntegerAs<qint16>(value, out, &AEDesc::fromShort);
    else if (toType == typeSInt32)
        ok = aeIntegerAs<qint32>(value, out, &AEDesc::fromLong);
    else if (toType == typeIEEE64BitFloatingPoint) {
        out = AEDesc::fromDouble(value);
        ok = true;
    }
    return ok ? noErr : errAECoercionFail;
}

} // namespace

QString aeCodeText(quint32 code)
{
    char c[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(c, 4);
}

bool AEDesc::isComposite() const
{
    return m_type == typeAEList || m_type == typeAERecord || m_type == typeObjectSpecifier
        || m_type == typeAppleEvent;
}

const AEDesc *AEDesc::find(AEKeyword key) const
{
    for (const AEKeyedDesc &item : m_items)
        if (item.key == key)
            return &item.desc;
    return nullptr;
}

void AEDesc::put(AEKeyword key, const AEDesc &value)
{
    for (AEKeyedDesc &item : m_items)
        if (item.key == key) {
            item.desc = value;
            return;
        }
    m_items.push_back(AEKeyedDesc{key, value});
}

bool AEDesc::remove(AEKeyword key)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->key == key) {
            m_items.erase(it);
            return true;
        }
    return false;
}

bool AEDesc::operator==(const AEDesc &other) const
{
    if (m_type != other.m_type || m_data != other.m_data || m_eventClass != other.m_eventClass
        || m_eventID != other.m_eventID || m_items.size() != other.m_items.size())
        return false;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].key != other.m_items[i].key || m_items[i].desc != other.m_items[i].desc)
            return false;
    return true;
}

AEDesc AEDesc::fromText(const QString &text)
{
    return AEDesc(typeUnicodeText,
                  QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
}

QString AEDesc::decodeCharText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return Tamsel::Encode::fromMacRoman(bytes);
}

AEDesc AEDesc::fromMacRoman(const QString &text)
{
    return AEDesc(typeChar, Tamsel::Encode::toMacRoman(text));
}

AEDesc AEDesc::fromUtf8(const QString &text)
{
    return AEDesc(typeUTF8Text, text.toUtf8());
}

AEDesc AEDesc::fromBool(bool value)
{
    return AEDesc(typeBoolean, QByteArray(1, value ? 1 : 0));
}

AEDesc AEDesc::fromShort(qint16 value)
{
    return AEDesc(typeSInt16, aeRaw(value));
}

AEDesc AEDesc::fromLong(qint32 value)
{
    return AEDesc(typeSInt32, aeRaw(value));
}

AEDesc AEDesc::fromDouble(double value)
{
    return AEDesc(typeIEEE64BitFloatingPoint, aeRaw(value));
}

AEDesc AEDesc::fromType(DescType type, DescType code)
{
    return AEDesc(type, aeRaw(code));
}

AEDesc AEDesc::list(const QVector<AEDesc> &items)
{
    AEDesc d(typeAEList, QByteArray());
    for (const AEDesc &item : items)
        d.m_items.push_back(AEKeyedDesc{0, item});
    return d;
}

AEDesc AEDesc::record()
{
    return AEDesc(typeAERecord, QByteArray());
}

AEDesc AEDesc::objectSpecifier(DescType want, const AEDesc &container, DescType form,
                               const AEDesc &keyData)
{
    AEDesc d(typeObjectSpecifier, QByteArray());
    d.put(keyAEDesiredClass, fromType(typeType, want));
    d.put(keyAEContainer, container);
    d.put(keyAEKeyForm, fromType(typeEnumerated, form));
    d.put(keyAEKeyData, keyData);
    return d;
}

AEDesc AEDesc::byName(DescType want, const QString &name, const AEDesc &container)
{
    return objectSpecifier(want, container, formName, fromText(name));
}

AEDesc AEDesc::byIndex(DescType want, qint32 index, const AEDesc &container)
{
    return objectSpecifier(want, container, formAbsolutePosition, fromLong(index));
}

AEDesc AEDesc::byUniqueID(DescType want, const AEDesc &id, const AEDesc &container)
{
    return objectSpecifier(want, container, formUniqueID, id);
}

AEDesc AEDesc::property(DescType property, const AEDesc &container)
{
    return objectSpecifier(aeCode("prop"), container, formPropertyID,
                           fromType(typeType, property));
}

AEDesc AEDesc::appleEvent(quint32 eventClass, quint32 eventID)
{
    AEDesc d(typeAppleEvent, QByteArray());
    d.setEvent(eventClass, eventID);
    return d;
}

OSErr AECreateDesc(DescType type, const void *data, qsizetype size, AEDesc &out)
{
    if (size < 0 || (size > 0 && !data))
        return errAEWrongDataType;
    out = AEDesc(type, size ? QByteArray(static_cast<const char *>(data), size) : QByteArray());
    return noErr;
}

void AEDisposeDesc(AEDesc &desc)
{
    desc = AEDesc();
}

qsizetype AEGetDescDataSize(const AEDesc &desc)
{
    return desc.data().size();
}

OSErr AEGetDescData(const AEDesc &desc, void *buffer, qsizetype maxSize)
{
    if (desc.isComposite())
        return errAEWrongDataType;
    if (maxSize < 0 || (maxSize > 0 && !buffer))
        return errAEWrongDataType;
    const qsizetype n = qMin(maxSize, desc.data().size());
    if (n > 0)
        std::memcpy(buffer, desc.data().constData(), size_t(n));
    return noErr;
}

// The coercions the object model relies on:
// - any descriptor to its own type and to '****';
// - text kinds ('TEXT' Mac OS Roman, 'utxt', 'utf8') to each other;
// - numbers ('shor', 'long', 'doub') to each other (whole values inside the
//   target range only) and to text; text to numbers when it reads as one;
// - 'bool', 'true', 'fals' to each other, to 0/1 numbers and to "true" or
//   "false"; the numbers 0 and 1 and the texts "true"/"false" to 'bool';
// - 'type' and 'enum' to each other;
// - a list of one item to what its item coerces to; any other descriptor
//   to a 'list' of itself.
OSErr AECoerceDesc(const AEDesc &desc, DescType toType, AEDesc &out)
{
    const DescType from = desc.type();
    if (from == toType || toType == typeWildCard) {
        out = desc;
        return noErr;
    }
    if (toType == typeAEList) {
        out = AEDesc::list({desc});
        return noErr;
    }
    if (from == typeAEList) {
        if (desc.items().size() != 1)
            return errAECoercionFail;
        return AECoerceDesc(desc.items().front().desc, toType, out);
    }
    if (isTextType(from)) {
        const QString text = aeTextOf(desc);
        if (isTextType(toType)) {
            out = aeTextAs(text, toType);
            return noErr;
        }
        if (toType == typeBoolean) {
            const QString t = text.trimmed().toLower();
            if (t != QLatin1String("true") && t != QLatin1String("false"))
                return errAECoercionFail;
            out = AEDesc::fromBool(t == QLatin1String("true"));
            return noErr;
        }
        if (isNumberType(toType)) {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (!ok)
                return errAECoercionFail;
            return aeNumberAs(v, toType, out);
        }
        return errAECoercionFail;
    }
    if (isNumberType(from)) {
        double v = 0;
        if (!aeNumberOf(desc, v))
            return errAECoercionFail;
        if (isNumberType(toType))
            return aeNumberAs(v, toType, out);
        if (isTextType(toType)) {
            out = aeTextAs(from == typeIEEE64BitFloatingPoint ? QString::number(v, 'g', 15)
                                                              : QString::number(qint64(v)),
                           toType);
            return noErr;
        }
        if (toType == typeBoolean && from != typeIEEE64BitFloatingPoint && (v == 0 || v == 1)) {
            out = AEDesc::fromBool(v == 1);
            return noErr;
        }
        return errAECoercionFail;
    }
    if (isBoolType(from)) {
        bool b = false;
        if (!aeBoolOf(desc, b))
            return errAECoercionFail;
        if (toType == typeBoolean) {
            out = AEDesc::fromBool(b);
            return noErr;
        }
        if (toType == typeSInt16 || toType == typeSInt32)
            return aeNumberAs(b ? 1 : 0, toType, out);
        if (isTextType(toType)) {
            out = aeTextAs(b ? QStringLiteral("true") : QStringLiteral("false"), toType);
            return noErr;
        }
        return errAECoercionFail;
    }
    if ((from == typeType && toType == typeEnumerated)
        || (from == typeEnumerated && toType == typeType)) {
        if (desc.data().size() != 4)
            return errAECoercionFail;
        out = AEDesc(toType, desc.data());
        return noErr;
    }
    return errAECoercionFail;
}

OSErr AECreateList(bool isRecord, AEDesc &out)
{
    out = isRecord ? AEDesc::record() : AEDesc::list();
    return noErr;
}

OSErr AECountItems(const AEDesc &list, long &count)
{
    if (!list.isComposite())
        return errAEWrongDataType;
    count = long(list.items().size());
    return noErr;
}

OSErr AEGetNthDesc(const AEDesc &list, long index, DescType desiredType, AEKeyword *key,
                   AEDesc &out)
{
    if (!list.isComposite())
        return errAEWrongDataType;
    if (index < 1 || index > long(list.items().size()))
        return errAEBadListItem;
    const AEKeyedDesc &item = list.items()[size_t(index - 1)];
    const OSErr err = AECoerceDesc(item.desc, desiredType, out);
    if (err == noErr && key)
        *key = item.key;
    return err;
}

OSErr AEPutDesc(AEDesc &list, long index, const AEDesc &item)
{
    if (list.type() != typeAEList)
        return errAEWrongDataType;
    if (index == 0) {
        list.items().push_back(AEKeyedDesc{0, item});
        return noErr;
    }
    if (index < 1 || index > long(list.items().size()))
        return errAEBadListItem;
    list.items()[size_t(index - 1)].desc = item;
    return noErr;
}

OSErr AEPutKeyDesc(AEDesc &record, AEKeyword key, const AEDesc &item)
{
    if (record.type() != typeAERecord && record.type() != typeObjectSpecifier
        && record.type() != typeAppleEvent)
        return errAEWrongDataType;
    record.put(key, item);
    return noErr;
}

OSErr AEGetKeyDesc(const AEDesc &record, AEKeyword key, DescType desiredType, AEDesc &out)
{
    if (!record.isComposite() || record.type() == typeAEList)
        return errAEWrongDataType;
    const AEDesc *item = record.find(key);
    if (!item)
        return errAEDescNotFound;
    return AECoerceDesc(*item, desiredType, out);
}

OSErr AECreateAppleEvent(quint32 eventClass, quint32 eventID, AEDesc &out)
{
    out = AEDesc::appleEvent(eventClass, eventID);
    return noErr;
}

OSErr AEPutParamDesc(AEDesc &event, AEKeyword key, const AEDesc &value)
{
    if (event.type() != typeAppleEvent)
        return errAEWrongDataType;
    event.put(key, value);
    return noErr;
}

OSErr AEGetParamDesc(const AEDesc &event, AEKeyword key, DescType desiredType, AEDesc &out)
{
    if (event.type() != typeAppleEvent)
        return errAEWrongDataType;
    return AEGetKeyDesc(event, key, desiredType, out);
}

OSErr CreateObjSpecifier(DescType desiredClass, const AEDesc &container, DescType keyForm,
                         const AEDesc &keyData, bool /*disposeInputs*/, AEDesc &out)
{
    // The inputs are values here; disposing them is the caller's business.
    out = AEDesc::objectSpecifier(desiredClass, container, keyForm, keyData);
    return noErr;
}
