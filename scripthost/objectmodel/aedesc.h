#pragma once
#include "scripthost/quarro_export.h"
#include <QByteArray>
#include <QString>
#include <QVector>
#include <vector>
#include <QtGlobal>

// The Apple-event descriptors of the host's own Apple-event layer: typed
// values named by four-character codes, lists, records, object specifiers
// and events with keyed parameters. AppleScript entry points send their
// call-backs to the host as such events; the object model answers them.
// Descriptors are plain values: every function is reentrant and any thread
// may call it on its own descriptors.

using OSErr = int;
using DescType = quint32;
using AEKeyword = quint32;

// A four-character code from its text in reading order: aeCode("core").
constexpr quint32 aeCode(const char (&c)[5])
{
    return (quint32(quint8(c[0])) << 24) | (quint32(quint8(c[1])) << 16)
        | (quint32(quint8(c[2])) << 8) | quint32(quint8(c[3]));
}
// The code as its four characters ("core"), for messages and tests.
QUARRO_EXPORT QString aeCodeText(quint32 code);

// Error codes answered by the layer and the object model.
enum : OSErr {
    noErr = 0,
    errAECoercionFail = -1700,   // the value can't be had as the asked type
    errAEDescNotFound = -1701,   // a parameter or item is missing
    errAEWrongDataType = -1703,  // the descriptor is not of a kind the call takes
    errAENotAEDesc = -1704,
    errAEBadListItem = -1705,    // an index outside a list
    errAEEventNotHandled = -1708,
    errAEParamMissed = -1715,
    errAEIllegalIndex = -1719,
    errAENoSuchObject = -1728,
    errAEResolveTooDeep = -1732, // an object specifier nested beyond the limit
    errOSAScriptError = -1753,
    errAEEventFailed = -10000,     // the command was understood but failed
    errAENotModifiable = -10003,   // a read-only property was set
    errAECantHandleClass = -10010  // the command does not take objects of that class
};

// Descriptor types.
enum : DescType {
    typeNull = aeCode("null"),
    typeWildCard = aeCode("****"),
    typeChar = aeCode("TEXT"),            // Mac OS Roman text
    typeUnicodeText = aeCode("utxt"),     // UTF-16 code units, host order
    typeUTF8Text = aeCode("utf8"),
    typeBoolean = aeCode("bool"),         // one byte, 0 or 1
    typeTrue = aeCode("true"),            // no data
    typeFalse = aeCode("fals"),           // no data
    typeSInt16 = aeCode("shor"),
    typeSInt32 = aeCode("long"),
    typeIEEE64BitFloatingPoint = aeCode("doub"),
    typeType = aeCode("type"),
    typeEnumerated = aeCode("enum"),
    typeAEList = aeCode("list"),
    typeAERecord = aeCode("reco"),
    typeObjectSpecifier = aeCode("obj "),
    typeAppleEvent = aeCode("aevt")
};

// Keys of parameters, attributes and specifier fields.
enum : AEKeyword {
    keyDirectObject = aeCode("----"),
    keyErrorNumber = aeCode("errn"),
    keyAEData = aeCode("data"),
    keyAEObjectClass = aeCode("kocl"),
    keyAERequestedType = aeCode("rtyp"),
    keyEventClassAttr = aeCode("evcl"),
    keyEventIDAttr = aeCode("evid"),
    keyAEDesiredClass = aeCode("want"),
    keyAEContainer = aeCode("from"),
    keyAEKeyForm = aeCode("form"),
    keyAEKeyData = aeCode("seld")
};

// Key forms of an object specifier.
enum : DescType {
    formName = aeCode("name"),
    formUniqueID = aeCode("ID  "),
    formAbsolutePosition = aeCode("indx"),
    formPropertyID = aeCode("prop")
};

// One item of a list, a record, an event or an object specifier.
struct AEKeyedDesc;

// A descriptor: a type and either flat data ('TEXT', 'long', ...) or items
// ('list' without keys; 'reco', 'obj ', 'aevt' with keys). An event also
// carries its class and id as attributes. The default descriptor is 'null'.
class QUARRO_EXPORT AEDesc
{
public:
    AEDesc() : m_type(typeNull), m_eventClass(0), m_eventID(0) {}
    AEDesc(DescType type, const QByteArray &data)
        : m_type(type), m_data(data), m_eventClass(0), m_eventID(0)
    {
    }

    DescType type() const { return m_type; }
    const QByteArray &data() const { return m_data; }
    bool isNull() const { return m_type == typeNull; }
    // Lists, records, object specifiers and events hold items.
    bool isComposite() const;

    // Items in order; keys are 0 in a list.
    const std::vector<AEKeyedDesc> &items() const { return m_items; }
    std::vector<AEKeyedDesc> &items() { return m_items; }
    // The item of the key, or null when there is none.
    const AEDesc *find(AEKeyword key) const;
    // Replaces the item of the key, or appends it.
    void put(AEKeyword key, const AEDesc &value);
    bool remove(AEKeyword key);

    // Attributes of an event (its class and id).
    quint32 eventClass() const { return m_eventClass; }
    quint32 eventID() const { return m_eventID; }
    void setEvent(quint32 eventClass, quint32 eventID)
    {
        m_eventClass = eventClass;
        m_eventID = eventID;
    }

    bool operator==(const AEDesc &other) const;
    bool operator!=(const AEDesc &other) const { return !(*this == other); }

    // --- Building ---------------------------------------------------------
    static AEDesc fromText(const QString &text);        // 'utxt'
    // The one reading of 'TEXT' bytes in the layer, for conversions and
    // coercions alike: UTF-8 when they are valid UTF-8, else Mac OS Roman
    // (which the layer writes). Short Mac Roman texts are not guessed at:
    // every byte sequence that is no UTF-8 is read as Mac OS Roman.
    static QString decodeCharText(const QByteArray &bytes);
    static AEDesc fromMacRoman(const QString &text);    // 'TEXT'
    static AEDesc fromUtf8(const QString &text);        // 'utf8'
    static AEDesc fromBool(bool value);                 // 'bool'
    static AEDesc fromShort(qint16 value);              // 'shor'
    static AEDesc fromLong(qint32 value);               // 'long'
    static AEDesc fromDouble(double value);             // 'doub'
    static AEDesc fromType(DescType type, DescType code); // 'type' or 'enum'
    static AEDesc list(const QVector<AEDesc> &items = {});
    static AEDesc record();
    // An object specifier: an element of class `want` in `container` (the
    // null descriptor stands for the application) by the key form.
    static AEDesc objectSpecifier(DescType want, const AEDesc &container, DescType form,
                                  const AEDesc &keyData);
    static AEDesc byName(DescType want, const QString &name, const AEDesc &container = AEDesc());
    static AEDesc byIndex(DescType want, qint32 index, const AEDesc &container = AEDesc());
    static AEDesc byUniqueID(DescType want, const AEDesc &id, const AEDesc &container = AEDesc());
    static AEDesc property(DescType property, const AEDesc &container = AEDesc());
    // An event of that class and id with keyed parameters.
    static AEDesc appleEvent(quint32 eventClass, quint32 eventID);

private:
    DescType m_type;
    QByteArray m_data;
    std::vector<AEKeyedDesc> m_items; // copied with the descriptor
    quint32 m_eventClass;
    quint32 m_eventID;
};

struct QUARRO_EXPORT AEKeyedDesc
{
    AEKeyword key = 0;
    AEDesc desc;
};

// --- The Apple Event Manager's calls, over AEDesc ---------------------------

QUARRO_EXPORT OSErr AECreateDesc(DescType type, const void *data, qsizetype size, AEDesc &out);
// Sets the descriptor to the null descriptor.
QUARRO_EXPORT void AEDisposeDesc(AEDesc &desc);
QUARRO_EXPORT qsizetype AEGetDescDataSize(const AEDesc &desc);
// Copies up to `maxSize` bytes of the data; errAEWrongDataType for items.
QUARRO_EXPORT OSErr AEGetDescData(const AEDesc &desc, void *buffer, qsizetype maxSize);
// The descriptor as the asked type (see aedesc.cpp for the coercions);
// errAECoercionFail, with `out` untouched, when it can't be had.
QUARRO_EXPORT OSErr AECoerceDesc(const AEDesc &desc, DescType toType, AEDesc &out);

QUARRO_EXPORT OSErr AECreateList(bool isRecord, AEDesc &out);
QUARRO_EXPORT OSErr AECountItems(const AEDesc &list, long &count);
// Item `index` (1-based) as the asked type; its key goes to `key` when given.
QUARRO_EXPORT OSErr AEGetNthDesc(const AEDesc &list, long index, DescType desiredType,
                                 AEKeyword *key, AEDesc &out);
// Puts the item at `index` (1-based, replacing) or at the end for index 0.
QUARRO_EXPORT OSErr AEPutDesc(AEDesc &list, long index, const AEDesc &item);
QUARRO_EXPORT OSErr AEPutKeyDesc(AEDesc &record, AEKeyword key, const AEDesc &item);
QUARRO_EXPORT OSErr AEGetKeyDesc(const AEDesc &record, AEKeyword key, DescType desiredType,
                                 AEDesc &out);

QUARRO_EXPORT OSErr AECreateAppleEvent(quint32 eventClass, quint32 eventID, AEDesc &out);
QUARRO_EXPORT OSErr AEPutParamDesc(AEDesc &event, AEKeyword key, const AEDesc &value);
// errAEDescNotFound for a missing parameter, errAECoercionFail when it
// can't be had as the asked type.
QUARRO_EXPORT OSErr AEGetParamDesc(const AEDesc &event, AEKeyword key, DescType desiredType,
                                   AEDesc &out);

QUARRO_EXPORT OSErr CreateObjSpecifier(DescType desiredClass, const AEDesc &container,
                                       DescType keyForm, const AEDesc &keyData,
                                       bool disposeInputs, AEDesc &out);
