#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QByteArray>
#include <QJSValue>
#include <QList>
#include <QString>

class QJSEngine;

namespace Utility8 {

// The script class "ByteArray": a sequence of bytes that scripts make, read
// and change byte by byte, cut, convert to its hexadecimal or base64 form and
// decode by a named codec. Range and argument errors are raised as script
// errors through the interpreter the array was made with (none: the method
// only returns its neutral value). Used on the thread of its call.
//
// QJSEngine answers `toString` of a native object itself and drops its
// arguments, so scripts see a byte array through scriptValue(): a stand-in
// whose toString(codec) decodes by the codec and which passes everything
// else to the object. Methods that give scripts a byte array give that
// stand-in; fromScriptValue() finds the object behind either form.
class VESPID_EXPORT SByteArray : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int size READ size)
    Q_PROPERTY(int length READ size)
public:
    // `interpreter` may be null.
    SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, QJSEngine *interpreter);
    // `length` zero bytes (none for a negative length, with the script error
    // "Initial array length cannot be negative.").
    SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, int length,
               QJSEngine *interpreter);
    // The text encoded by the codec the name chooses (UTF-8 for an unknown
    // or empty name).
    SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &text,
               const QString &codecName, QJSEngine *interpreter);
    // The bytes of `first` followed by those of `second`.
    SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const SByteArray &first,
               const SByteArray &second, QJSEngine *interpreter);
    SByteArray(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QByteArray &bytes,
               QJSEngine *interpreter);
    // Takes over frame, log interface and interpreter of `other`.
    SByteArray(const SByteArray &other);
    // Copies the bytes only.
    SByteArray &operator=(const SByteArray &other);
    ~SByteArray() override;

    // What a script's new on "ByteArray" builds from its arguments: one
    // number gives that many zero bytes, one text its UTF-8 bytes, two byte
    // arrays their concatenation, two texts (text, codec name) the text
    // encoded by the codec. Any other arguments raise a script error
    // through `interpreter` and give null.
    static SByteArray *create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                              DVCore::ILogInterface *log, QJSEngine *interpreter);
    // The value scripts of `engine` see for `array` (null for null). The
    // engine frees an array that belongs to no call.
    static QJSValue scriptValue(QJSEngine *engine, SByteArray *array);
    // The byte array behind a script value (either form); null for others.
    static SByteArray *fromScriptValue(const QJSValue &value);

    // For native callers, who own what they get when the array belongs to
    // no call (null after a range error or for another name).
    SByteArray *subArray(double start, double length);
    SByteArray *converted(const QString &codecName);

    const QByteArray &bytes() const { return m_bytes; }
    int size() const { return int(m_bytes.size()); }

    // The bytes decoded by the codec the name chooses; every U+FFFD becomes
    // "?". Scripts reach the first through the stand-in's toString(codec).
    QString toString(const QString &codecName) const;
    Q_INVOKABLE QString toString() const;

public slots:
    // toString(codecName) for the stand-in.
    QString decodeText(const QString &codecName) const;
    // The byte at `index` (0 to 255); 0 and "Index is out of range." for an
    // index outside the array.
    int getAt(double index);
    // Sets the byte at `index`; nothing changes after the errors "Index is
    // out of range." and "Value is out of range [0..255].".
    void putAt(double index, double value);
    // A new array of `length` bytes from `start` (a negative length: to the
    // end); null and "Index is out of range." unless 0 <= start <= size - 1
    // and 0 <= start + length <= size. Null without an interpreter.
    QJSValue getSubArray(double start, double length);
    // A new array with the hexadecimal ("Hex", lower-case digits) or base64
    // ("Base64") form of the bytes, names in any case; null for other names.
    QJSValue convertTo();
    QJSValue convertTo(const QString &codecName);

private:
    void raise(const QString &message) const;

    QByteArray m_bytes;
    QJSEngine *m_pInterpreter = nullptr; // not owned, may be null
};

} // namespace Utility8
