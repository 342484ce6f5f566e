#pragma once
// Helpers of the tests of the file, byte array and file statistics objects.
#include "scriptapi/files/bytearray.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/basegarbagecollector.h"
#include "core/transfer/tests/recordinglog.h"
#include <QFile>
#include <QJSEngine>
#include <memory>

namespace FilesTest {

// One script call: a frame and an interpreter.
struct Call
{
    RecordingLog log;
    std::unique_ptr<BaseFrameworkEnvironment> frame;
    QJSEngine engine;

    Call()
    {
        frame = std::make_unique<BaseFrameworkEnvironment>(nullptr, nullptr, QString(), QString(),
                                                           GlobalUserPreferences());
    }
    ~Call()
    {
        frame.reset(); // frees the call's objects before the engine goes
    }
    // Puts a native object into the script as `name`; the frame owns it.
    void expose(const QString &name, QObject *object)
    {
        engine.globalObject().setProperty(name, engine.newQObject(object));
    }
    // The result of a script, or "error: <message>" for a script error.
    QJSValue run(const QString &script) { return engine.evaluate(script); }
    QString runText(const QString &script)
    {
        const QJSValue value = engine.evaluate(script);
        if (value.isError())
            return QStringLiteral("error: ") + value.property(QStringLiteral("message")).toString();
        return value.toString();
    }
    BaseGarbageCollector *collector() const
    {
        return dynamic_cast<BaseGarbageCollector *>(frame->getGarbageCollector());
    }
};

// A JavaScript string literal of the text.
inline QString js(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    quoted.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace FilesTest
