// A stand-in for the script program of the runner's OSA component, for
// tests. It reads the script and the subroutine call from standard input
// (see scripthost/osacomponent.h), runs the handler of that name and
// answers. A script is lines; a handler is "on <name>" ... "end":
//   get <prop> of <n>      'core'/'getd' of property <prop> of parameter n
//   log <n>                'FlSU'/'Slog' on parameter n with the last value
//   make job               'core'/'crel' of a job
//   error <message>        ends with a script error (-1753)
//   hang                   never answers (until killed; gives up after ten
//                          minutes so that no test leaves it behind)
//   return none | true | false | last | number <x> | text <x> |
//          list <a,b,...> | env <name> | line <k> (of the script) |
//          classes (of the parameters)
// An event the host answers with an error ends the run with that error as
// a script error. No such handler: -1708.
#include "scripthost/osacomponent.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>

namespace {

bool readExactly(char *buffer, size_t size)
{
    return std::fread(buffer, 1, size, stdin) == size;
}

bool readFrame(QByteArray &tag, QByteArray &payload)
{
    char head[8];
    if (!readExactly(head, 8))
        return false;
    tag = QByteArray(head, 4);
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(head + 4));
    if (length > kOSAMaxFramePayload)
        return false;
    payload.resize(int(length));
    return length == 0 || readExactly(payload.data(), length);
}

void writeFrame(const char (&tag)[5], const QByteArray &payload)
{
    const QByteArray frame = osaFrame(tag, payload);
    std::fwrite(frame.constData(), 1, size_t(frame.size()), stdout);
    std::fflush(stdout);
}

int fail(OSErr error, const QString &message)
{
    QByteArray payload(4, '\0');
    qToBigEndian<qint32>(error, reinterpret_cast<uchar *>(payload.data()));
    writeFrame("FAIL", payload + message.toUtf8());
    return 0;
}

DescType code(const QString &text)
{
    const QByteArray c = text.toLatin1().leftJustified(4, ' ', true);
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(c.constData()));
}

QString codeText(DescType value)
{
    uchar c[4];
    qToBigEndian<quint32>(value, c);
    return QString::fromLatin1(reinterpret_cast<const char *>(c), 4);
}

// Sends an event to the host; its result, or its error.
OSErr sendToHost(const AEDesc &event, AEDesc &result)
{
    writeFrame("SEND", AEDescFlatten(event));
    QByteArray tag;
    QByteArray payload;
    AEDesc reply;
    if (!readFrame(tag, payload) || tag != "RPLY" || AEDescUnflatten(payload, reply) != noErr)
        return errOSASystemError;
    if (const AEDesc *error = reply.find(keyErrorNumber)) {
        qint32 number = 0;
        if (error->data().size() == 4)
            memcpy(&number, error->data().constData(), 4);
        if (number != 0)
            return number;
    }
    const AEDesc *value = reply.find(keyDirectObject);
    result = value ? *value : AEDesc();
    return noErr;
}

QString textOf(const AEDesc &desc)
{
    AEDesc text;
    if (AECoerceDesc(desc, typeUTF8Text, text) != noErr)
        return QString();
    return QString::fromUtf8(text.data());
}

} // namespace

int main()
{
    QByteArray tag;
    QByteArray scriptPayload;
    QByteArray eventPayload;
    if (!readFrame(tag, scriptPayload) || tag != "SCPT" || scriptPayload.isEmpty())
        return 2;
    if (!readFrame(tag, eventPayload) || tag != "EVNT")
        return 2;
    AEDesc event;
    if (AEDescUnflatten(eventPayload, event) != noErr)
        return 2;
    const AEDesc *nameDesc = event.find(aeCode("snam"));
    const AEDesc *direct = event.find(keyDirectObject);
    const QString handler = nameDesc ? QString::fromLatin1(nameDesc->data()) : QString();
    QVector<AEDesc> parameters;
    if (direct)
        for (const AEKeyedDesc &item : direct->items())
            parameters << item.desc;

    const QStringList lines = QString::fromUtf8(scriptPayload.mid(1)).split(QLatin1Char('\n'));
    int at = 0;
    while (at < lines.size() && lines.at(at).trimmed() != QLatin1String("on ") + handler)
        ++at;
    if (at == lines.size())
        return fail(errAEEventNotHandled, QString());

    AEDesc last;
    for (++at; at < lines.size(); ++at) {
        const QString line = lines.at(at).trimmed();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString verb = words.first();
        const QString rest = line.section(QLatin1Char(' '), 1);
        auto parameter = [&](const QString &n) {
            const int i = n.toInt() - 1;
            return i >= 0 && i < parameters.size() ? parameters.at(i) : AEDesc();
        };
        OSErr err = noErr;
        if (verb == QLatin1String("end")) {
            break;
        } else if (verb == QLatin1String("get") && words.size() == 4) {
            AEDesc e = AEDesc::appleEvent(aeCode("core"), aeCode("getd"));
            e.put(keyDirectObject, AEDesc::property(code(words.at(1)), parameter(words.at(3))));
            err = sendToHost(e, last);
        } else if (verb == QLatin1String("log") && words.size() == 2) {
            AEDesc e = AEDesc::appleEvent(aeCode("FlSU"), aeCode("Slog"));
            e.put(keyDirectObject, parameter(words.at(1)));
            e.put(aeCode("sLev"), AEDesc::fromShort(1));
            e.put(aeCode("sMes"), AEDesc::fromText(textOf(last)));
            AEDesc ignored;
            err = sendToHost(e, ignored);
        } else if (line == QLatin1String("make job")) {
            AEDesc e = AEDesc::appleEvent(aeCode("core"), aeCode("crel"));
            e.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("sJob")));
            err = sendToHost(e, last);
        } else if (verb == QLatin1String("hang")) {
            for (int i = 0; i < 6000; ++i)
                QThread::msleep(100);
            return fail(errOSAScriptError, QStringLiteral("hang gave up"));
        } else if (verb == QLatin1String("error")) {
            return fail(errOSAScriptError, rest);
        } else if (verb == QLatin1String("return")) {
            const QString kind = words.value(1);
            const QString value = line.section(QLatin1Char(' '), 2);
            AEDesc result;
            if (kind == QLatin1String("true") || kind == QLatin1String("false"))
                result = AEDesc::fromBool(kind == QLatin1String("true"));
            else if (kind == QLatin1String("last"))
                result = last;
            else if (kind == QLatin1String("number"))
                result = AEDesc::fromLong(value.toInt());
            else if (kind == QLatin1String("text"))
                result = AEDesc::fromText(value);
            else if (kind == QLatin1String("line"))
                result = AEDesc::fromText(lines.value(value.toInt() - 1));
            else if (kind == QLatin1String("env"))
                result = AEDesc::fromText(QString::fromLocal8Bit(qgetenv(value.toLocal8Bit())));
            else if (kind == QLatin1String("list")) {
                QVector<AEDesc> items;
                for (const QString &item : value.split(QLatin1Char(',')))
                    items << AEDesc::fromText(item);
                result = AEDesc::list(items);
            } else if (kind == QLatin1String("classes")) {
                QVector<AEDesc> items;
                for (const AEDesc &p : parameters) {
                    const AEDesc *want = p.find(keyAEDesiredClass);
                    DescType c = p.type();
                    if (want && want->data().size() == 4)
                        memcpy(&c, want->data().constData(), 4);
                    items << AEDesc::fromText(codeText(c));
                }
                result = AEDesc::list(items);
            }
            writeFrame("DONE", AEDescFlatten(result));
            return 0;
        } else {
            return fail(errOSAScriptError, QStringLiteral("can't run: ") + line);
        }
        if (err != noErr)
            return fail(errOSAScriptError, QStringLiteral("host answered %1").arg(err));
    }
    writeFrame("DONE", AEDescFlatten(AEDesc()));
    return 0;
}
