/*
 * Runs scripts on a QJSEngine and lets them create native objects. Adding a factory puts one
 * constructor function per registered class into the global object; a script's new goes from that
 * function through the bridge to the factory's create(), and wrap() turns the result into a script
 * value. Evaluations and calls clear the result flags, run in the engine with a stack trace, and
 * pass through outcome(), which either reports a failure or converts the value. A requested stop
 * is separate from those flags and stays in force until resetStop(), so that must come before the
 * next run.
 */
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptdialect.h"
#include "scripthost/scriptinterpreter_p.h"
#include "scriptapi/files/bytearray.h"
#include <QDateTime>
#include <QJSEngine>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QRegularExpression>

namespace {

// Bodies of the helper functions every engine gets. The constructor
// function of a class passes `new`'s arguments to the bridge; `invoke`
// runs a global function with an argument list.
const char *const s_makeConstructor =
    "(function (bridge, factory, name) {\n"
    "    return function () {\n"
    "        return bridge.construct(factory, name, Array.prototype.slice.call(arguments));\n"
    "    };\n"
    "})";
// Functions are bound to the statics object because a script calls them on the constructor, which
// would otherwise be their `this`. Properties get a getter, so a script reads the current value
// and not the one at install time. The inner function (n) fixes the name for each getter: `var
// name` is shared by the whole loop, and without it every getter would read the last name.
const char *const s_bindStatics =
    "(function (target, statics, names) {\n"
    "    for (var i = 0; i < names.length; ++i) {\n"
    "        var name = names[i];\n"
    "        var member = statics[name];\n"
    "        if (typeof member === 'function')\n"
    "            target[name] = member.bind(statics);\n"
    "        else\n"
    "            Object.defineProperty(target, name, {\n"
    "                get: (function (n) { return function () { return statics[n]; }; })(name),\n"
    "                configurable: true });\n"
    "    }\n"
    "})";

// The file name of the host's own helper functions in stack traces.
const QString s_internalFile = QStringLiteral("lomvard-script-host");

// The line of the innermost frame of an exception's stack trace
// ("function:line:column:file") outside the host's helpers; 0 when there is
// none.
int lineOfTrace(const QStringList &trace)
{
    // With the frames "f:3:16:lomvard-script-host" and "main:12:5:job.js" the first is skipped and
    // the second splits into "main", "12", "5" and "job.js", which gives 12. A frame whose second
    // part is no positive number is passed over too.
    for (const QString &frame : trace) {
        if (frame.endsWith(s_internalFile))
            continue;
        const QStringList parts = frame.split(QLatin1Char(':'));
        if (parts.size() >= 2) {
            bool ok = false;
            const int line = parts.at(1).toInt(&ok);
            if (ok && line > 0)
                return line;
        }
    }
    return 0;
}

} // namespace

ScriptFactoryBridge::ScriptFactoryBridge(ScriptInterpreter *interpreter)
    : m_pInterpreter(interpreter)
{
}

// Reached from the function that s_makeConstructor builds. The factory travels as an index, which
// script code can hold as a plain number, and factory() turns it back into the pointer or null.
QJSValue ScriptFactoryBridge::construct(int factory, const QString &name, const QJSValue &arguments)
{
    QJSValueList list;
    const int count = arguments.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < count; ++i)
        list.append(arguments.property(quint32(i)));
    ScriptObjectFactory *owner = m_pInterpreter->factory(factory);
    if (!owner)
        return QJSValue(QJSValue::NullValue);
    QObject *object = owner->create(name, list, nullptr);
    if (!object)
        return QJSValue(QJSValue::NullValue);
    // Through wrap() and not newQObject(), so that a byte array made with new gets the same script
    // form as one passed in as an argument.
    return m_pInterpreter->wrap(object);
}

ScriptObjectFactory::ScriptObjectFactory() = default;

ScriptObjectFactory::~ScriptObjectFactory()
{
    // Runs before the QObject destructor deletes the children. An instance that is also a child of
    // this factory leaves the child list when it is deleted here, so it is not deleted twice.
    for (const Registration &registration : qAsConst(m_Registrations))
        delete registration.staticInstance;
}

// Only records the class. install() reads the list once, when the factory is added to an
// interpreter, so a class registered after that gets no constructor function.
void ScriptObjectFactory::registerClass(const QString &name, const QMetaObject *metaObject,
                                        QObject *staticInstance)
{
    // The engine's garbage collector must not delete the instance, since the destructor of the
    // factory does.
    if (staticInstance)
        QJSEngine::setObjectOwnership(staticInstance, QJSEngine::CppOwnership);
    m_Registrations.append(Registration{name, metaObject, staticInstance});
}

void ScriptObjectFactory::throwError(const QString &message)
{
    if (m_pInterpreter)
        m_pInterpreter->throwError(message);
}

ScriptInterpreter::ScriptInterpreter(QObject *parent)
    : QObject(parent), m_pEngine(new QJSEngine)
{
    m_pBridge = new ScriptFactoryBridge(this);
    // The bridge goes away with the engine, whose constructor functions refer to it. C++ ownership
    // keeps the garbage collector from deleting it earlier.
    m_pBridge->setParent(m_pEngine.get());
    QJSEngine::setObjectOwnership(m_pBridge, QJSEngine::CppOwnership);
    m_MakeConstructor = m_pEngine->evaluate(QString::fromLatin1(s_makeConstructor), s_internalFile);
    m_BindStatics = m_pEngine->evaluate(QString::fromLatin1(s_bindStatics), s_internalFile);
    m_pEngine->evaluate(ScriptDialect::builtins(), s_internalFile);
}

ScriptInterpreter::~ScriptInterpreter()
{
    // The helper functions are values of the engine and are let go while it still exists. The
    // factories go last, because until the engine is gone its globals still refer to their
    // class-level objects.
    m_MakeConstructor = QJSValue();
    m_BindStatics = QJSValue();
    m_pEngine.reset();
    qDeleteAll(m_Factories);
}

QJSEngine *ScriptInterpreter::engine() const
{
    return m_pEngine.get();
}

ScriptObjectFactory *ScriptInterpreter::factory(int index) const
{
    return index >= 0 && index < m_Factories.size() ? m_Factories.at(index) : nullptr;
}

void ScriptInterpreter::addObjectFactory(ScriptObjectFactory *factory)
{
    // A factory added twice would stand in the list twice and be deleted twice by the destructor.
    if (!factory || m_Factories.contains(factory))
        return;
    factory->m_pInterpreter = this;
    m_Factories.append(factory);
    // The index is built into the constructor functions, so factories may only be appended:
    // removing or reordering them would send a new to the wrong factory.
    install(factory, int(m_Factories.size() - 1));
}

void ScriptInterpreter::install(ScriptObjectFactory *factory, int index)
{
    QJSValue global = m_pEngine->globalObject();
    const QJSValue bridge = m_pEngine->newQObject(m_pBridge);
    for (const ScriptObjectFactory::Registration &registration : factory->registrations()) {
        QJSValue constructor =
            m_MakeConstructor.call({bridge, QJSValue(index), QJSValue(registration.name)});
        if (const QMetaObject *meta = registration.metaObject) {
            // Starts at the offset, so enumerations of base classes are left out. The keys are set
            // directly on the constructor without the enumeration's name; when two enumerations
            // share a key, the later value wins.
            for (int e = meta->enumeratorOffset(); e < meta->enumeratorCount(); ++e) {
                const QMetaEnum enumerator = meta->enumerator(e);
                for (int k = 0; k < enumerator.keyCount(); ++k)
                    constructor.setProperty(QString::fromLatin1(enumerator.key(k)),
                                            enumerator.value(k));
            }
        }
        if (QObject *statics = registration.staticInstance) {
            QStringList names;
            const QMetaObject *meta = statics->metaObject();
            // Starting after QObject's own methods keeps deleteLater() and the like away from
            // scripts, while methods of classes between QObject and this one are included.
            for (int m = QObject::staticMetaObject.methodCount(); m < meta->methodCount(); ++m) {
                const QMetaMethod method = meta->method(m);
                if (method.access() != QMetaMethod::Public
                    || method.methodType() == QMetaMethod::Signal
                    || method.methodType() == QMetaMethod::Constructor)
                    continue;
                const QString name = QString::fromLatin1(method.name());
                // Overloads appear as separate methods with one name. One entry is enough, as the
                // engine chooses the overload when the function is called.
                if (!names.contains(name))
                    names.append(name);
            }
            for (int p = QObject::staticMetaObject.propertyCount(); p < meta->propertyCount(); ++p) {
                const QString name = QString::fromLatin1(meta->property(p).name());
                if (!names.contains(name))
                    names.append(name);
            }
            QJSValue list = m_pEngine->newArray(uint(names.size()));
            for (int i = 0; i < names.size(); ++i)
                list.setProperty(quint32(i), names.at(i));
            m_BindStatics.call({constructor, m_pEngine->newQObject(statics), list});
        }
        global.setProperty(registration.name, constructor);
    }
}

void ScriptInterpreter::addTransientObject(QObject *object)
{
    if (!object)
        return;
    m_pEngine->globalObject().setProperty(object->objectName(), wrap(object));
}

void ScriptInterpreter::addTransientVariable(const QString &name, const QVariant &value)
{
    m_pEngine->globalObject().setProperty(name, toScriptValue(value));
}

QVariant ScriptInterpreter::evaluate(const QString &code, const QString &scriptName)
{
    m_Stopped = false;
    m_Failed = false;
    QStringList trace;
    const QJSValue result =
        m_pEngine->evaluate(ScriptDialect::translate(code), scriptName, 1, &trace);
    return outcome(result, trace, scriptName);
}

QVariant ScriptInterpreter::evaluateDeletable(const QString &code, const QString &scriptName)
{
    m_Stopped = false;
    m_Failed = false;
    // The code reaches eval as a value, never as part of the text evaluated
    // here; eval's own frame comes first in the trace, so the line of an
    // error is the script's.
    const QString codeKey = QStringLiteral("__lomvard_code");
    QJSValue global = m_pEngine->globalObject();
    global.setProperty(codeKey, ScriptDialect::translate(code));
    QStringList trace;
    const QJSValue result =
        m_pEngine->evaluate(QStringLiteral("(0, eval)(__lomvard_code)"), scriptName, 1, &trace);
    // Removed before outcome(), so the slots connected to error() no longer see the helper global,
    // whether the run failed or not.
    global.deleteProperty(codeKey);
    return outcome(result, trace, scriptName);
}

QVariant ScriptInterpreter::outcome(const QJSValue &result, const QStringList &trace,
                                    const QString &scriptName)
{
    if (reportFailure(result, trace, scriptName))
        return QVariant();
    return toVariant(result);
}

QVariant ScriptInterpreter::call(const QString &function, const QVariantList &arguments)
{
    m_Stopped = false;
    m_Failed = false;
    QJSValue global = m_pEngine->globalObject();
    const QJSValue callee = global.property(function);
    if (!callee.isCallable()) {
        m_Failed = true;
        emit error(QStringLiteral("%1 is not a function").arg(function), QString(), 0);
        return QVariant();
    }
    // Through evaluate, so that whatever the function throws (an Error or
    // any other value) is caught with its stack trace.
    QJSValue list = m_pEngine->newArray(uint(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        list.setProperty(quint32(i), toScriptValue(arguments.at(i)));
    const QString calleeKey = QStringLiteral("__lomvard_callee");
    const QString argumentsKey = QStringLiteral("__lomvard_arguments");
    global.setProperty(calleeKey, callee);
    global.setProperty(argumentsKey, list);
    QStringList trace;
    // Under the internal file name the frame of this wrapper is skipped by lineOfTrace(), so an
    // error is reported at a line of the called script.
    const QJSValue result = m_pEngine->evaluate(
        QStringLiteral("__lomvard_callee.apply(null, __lomvard_arguments)"), s_internalFile, 1,
        &trace);
    global.deleteProperty(calleeKey);
    global.deleteProperty(argumentsKey);
    return outcome(result, trace, QString());
}

QVariant ScriptInterpreter::variable(const QString &name) const
{
    // A variable that exists but holds undefined also comes back invalid; one that holds null
    // comes back as a valid null value.
    QJSValue global = m_pEngine->globalObject();
    if (!global.hasProperty(name))
        return QVariant();
    return toVariant(global.property(name));
}

void ScriptInterpreter::stopExecution()
{
    // The flag comes first, so that once the engine breaks off, reportFailure() already finds the
    // request.
    m_StopRequested = true;
    m_pEngine->setInterrupted(true);
}

void ScriptInterpreter::resetStop()
{
    m_Stopped = false;
    m_Failed = false;
    m_StopRequested = false;
    m_pEngine->setInterrupted(false);
}

void ScriptInterpreter::throwError(const QString &message)
{
    m_pEngine->throwError(message);
}

bool ScriptInterpreter::reportFailure(const QJSValue &result, const QStringList &trace,
                                      const QString &scriptName)
{
    if (m_StopRequested || m_pEngine->isInterrupted()) {
        // An interrupted engine counts as stopped even if a value came back. While stopExecution()
        // is between its two steps only the flag is set; then a normal result is kept and a
        // failure is taken as the stop.
        if (result.isError() || !trace.isEmpty() || m_pEngine->isInterrupted()) {
            m_Stopped = true;
            m_Failed = true;
            return true;
        }
    }
    // Both tests are needed: `throw 5` leaves the plain value 5, and only the trace shows that it
    // was thrown. A script whose final value is an Error object counts as failed even without a
    // throw.
    if (!result.isError() && trace.isEmpty())
        return false;
    m_Failed = true;
    // The line is the innermost frame of the script's own code: an error
    // raised by a native function or a constructor reports the script line
    // that called it.
    int line = lineOfTrace(trace);
    QString message;
    if (result.isError()) {
        message = result.toString();
        // Without a usable frame the Error's own line is taken; it stays 0 when there is none.
        if (line <= 0)
            line = result.property(QStringLiteral("lineNumber")).toInt();
    } else {
        // For example, `throw "full"` is reported as "Uncaught exception: full".
        message = QStringLiteral("Uncaught exception: ") + result.toString();
    }
    emit error(message, scriptName, line);
    return true;
}

QJSValue ScriptInterpreter::wrap(QObject *object)
{
    if (!object)
        return QJSValue(QJSValue::NullValue);
    if (auto *array = qobject_cast<Utility8::SByteArray *>(object))
        return Utility8::SByteArray::scriptValue(m_pEngine.get(), array);
    return m_pEngine->newQObject(object);
}

QJSValue ScriptInterpreter::toScriptValue(const QVariant &value)
{
    if (!value.isValid())
        return QJSValue(QJSValue::UndefinedValue);
    if (value.metaType().id() == QMetaType::Nullptr)
        return QJSValue(QJSValue::NullValue);
    // The flag also covers pointers to QObject subclasses. A null pointer becomes null in wrap().
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return wrap(value.value<QObject *>());
    if (value.metaType().id() == QMetaType::QVariantList) {
        const QVariantList items = value.toList();
        QJSValue array = m_pEngine->newArray(uint(items.size()));
        // Items are converted one by one through this method, so objects and byte arrays nested in
        // lists or maps are wrapped as well.
        for (int i = 0; i < items.size(); ++i)
            array.setProperty(quint32(i), toScriptValue(items.at(i)));
        return array;
    }
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap items = value.toMap();
        QJSValue object = m_pEngine->newObject();
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            object.setProperty(it.key(), toScriptValue(it.value()));
        return object;
    }
    return m_pEngine->toScriptValue(value);
}

QVariant ScriptInterpreter::toVariant(const QJSValue &value)
{
    if (value.isUndefined())
        return QVariant();
    if (value.isNull())
        return QVariant::fromValue(nullptr);
    // Tested before the general object case, to get back the native byte array behind its script
    // form. It is stored as QObject *, the type toScriptValue() recognises on the way back.
    if (Utility8::SByteArray *array = Utility8::SByteArray::fromScriptValue(value))
        return QVariant::fromValue<QObject *>(array);
    if (value.isQObject())
        return QVariant::fromValue(value.toQObject());
    // The engine converts arrays and plain objects as a whole; the cases above are not applied to
    // their items.
    return value.toVariant();
}
