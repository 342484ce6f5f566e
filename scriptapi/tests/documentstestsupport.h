#pragma once
#include "scripttestsupport.h"
#include "scriptapi/documents/document.h"
#include "scriptapi/documents/map.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include <QFile>
#include <QJSEngine>
#include <memory>

// Helpers of the document and dataset tests.
namespace DocumentTest {

// A run frame that can play a basic suite (script expressions).
class Frame : public BaseFrameworkEnvironment
{
public:
    explicit Frame(bool basic)
        : BaseFrameworkEnvironment(nullptr, nullptr, QString(), QString(),
                                   GlobalUserPreferences()),
          m_basic(basic)
    {
    }
    bool isBasicSuit() const override { return m_basic; }

private:
    const bool m_basic;
};

// What the script host's object factory does for "new Document(...)",
// "new Map()" and the class-level "Document.transform": a script reaches it
// as "factory".
class Factory : public QObject
{
    Q_OBJECT
public:
    Factory(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
        : m_frame(frame), m_log(log)
    {
    }
    Q_INVOKABLE Node *document() { return new Document(m_frame, m_log); }
    Q_INVOKABLE Node *document(const QString &path) { return new Document(path, m_frame, m_log); }
    Q_INVOKABLE Node *document(const QString &path, bool flag)
    {
        return new Document(path, flag, m_frame, m_log);
    }
    Q_INVOKABLE Map *map() { return new Map(m_frame, m_log); }
    Q_INVOKABLE void transform(const QString &in, const QString &xsl, const QString &out)
    {
        m_static.transform(in, xsl, out);
    }

private:
    IFrameworkEnvironment *m_frame;
    DVCore::ILogInterface *m_log;
    DocumentStatic m_static;
};

// One script call: a frame, a log and an interpreter that sees the factory
// as "factory". Objects go with the frame.
struct Call
{
    RecordingLog log;
    std::unique_ptr<Frame> frame;
    std::unique_ptr<Factory> factory;
    QJSEngine engine;

    explicit Call(bool basic = false)
        : frame(std::make_unique<Frame>(basic)),
          factory(std::make_unique<Factory>(frame.get(), &log))
    {
        QJSEngine::setObjectOwnership(factory.get(), QJSEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("factory"),
                                          engine.newQObject(factory.get()));
    }
    ~Call()
    {
        // The interpreter's wrappers go before the objects they wrap.
        engine.collectGarbage();
    }
    // Makes the object known to the script under the name.
    void expose(const QString &name, QObject *object)
    {
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        engine.globalObject().setProperty(name, engine.newQObject(object));
    }
    QJSValue run(const QString &script) { return ScriptTest::run(engine, script); }
    QString text(const QString &script) { return run(script).toString(); }
};

// A script string literal of the text.
inline QString js(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace DocumentTest
