#pragma once
// Building Apple events, sending them through the installed object model
// and reading their results, for the tests of the object model's classes.
#include "scripthost/objectmodel/aeobjectsupport.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include <QByteArray>
#include <QString>

namespace AETest {

inline AEDesc makeEvent(const char (&eventClass)[5], const char (&eventID)[5],
                        const AEDesc &direct = AEDesc())
{
    AEDesc e = AEDesc::appleEvent(aeCode(eventClass), aeCode(eventID));
    if (!direct.isNull())
        e.put(keyDirectObject, direct);
    return e;
}

// Sends the event; the result (null when none) goes to `result`.
inline OSErr send(const AEDesc &e, AEDesc *result = nullptr)
{
    AEDesc reply;
    const OSErr err = AESendToObjectModel(e, reply);
    if (result) {
        const AEDesc *value = reply.find(keyDirectObject);
        *result = value ? *value : AEDesc();
    }
    return err;
}

inline OSErr getData(const AEDesc &specifier, AEDesc &result)
{
    return send(makeEvent("core", "getd", specifier), &result);
}

// The code of a four-character text; 0 for any other text.
inline DescType codeOf(const QString &text)
{
    const QByteArray c = text.toLatin1();
    return c.size() == 4 ? (DescType(quint8(c[0])) << 24) | (DescType(quint8(c[1])) << 16)
            | (DescType(quint8(c[2])) << 8) | DescType(quint8(c[3]))
                         : 0;
}

inline QString textOf(const AEDesc &desc)
{
    QString text;
    AEDescToQString(desc, text);
    return text;
}

inline OSErr resolveToken(const AEDesc &specifier, MOSLToken &token)
{
    AEDesc resolved;
    const OSErr err = AEResolve(specifier, 0, resolved);
    return err != noErr ? err : DescToMOSLToken(resolved, token);
}

} // namespace AETest
