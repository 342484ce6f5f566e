#pragma once
#include "scripthost/quarro_export.h"
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>

class QJSEngine;
class ScriptInterpreter;

// Makes script classes known to an interpreter and builds the objects that
// scripts create with new. A subclass registers its classes in its
// constructor; adding the factory to an interpreter installs them. The
// interpreter owns the factories added to it; a factory owns the
// class-level objects it registered. Used on the interpreter's thread.
class QUARRO_EXPORT ScriptObjectFactory : public QObject
{
    Q_OBJECT
public:
    ScriptObjectFactory();
    ~ScriptObjectFactory() override;

    // A new object of the class for a script's `new`; null when the class
    // can't be built from these arguments (the factory may have raised a
    // script error first). `context` is not used by the host.
    virtual QObject *create(const QString &className, const QJSValueList &arguments,
                            QObject *context) = 0;

    // The interpreter the factory was added to; null before.
    ScriptInterpreter *interpreter() const { return m_pInterpreter; }

    struct Registration
    {
        QString name;
        const QMetaObject *metaObject = nullptr;
        QObject *staticInstance = nullptr; // owned by the factory; may be null
    };
    const QList<Registration> &registrations() const { return m_Registrations; }

protected:
    // The script name becomes a global constructor function whose `new`
    // calls create(); the public methods of `staticInstance` become its
    // class-level functions (File.exists) and the enumerations of
    // `metaObject` its constants. Takes ownership of `staticInstance`.
    void registerClass(const QString &name, const QMetaObject *metaObject,
                       QObject *staticInstance = nullptr);
    // Raises a script error in the interpreter (nothing without one).
    void throwError(const QString &message);

private:
    friend class ScriptInterpreter;
    QList<Registration> m_Registrations;
    ScriptInterpreter *m_pInterpreter = nullptr;
};

// One JavaScript interpreter over a QJSEngine: the scripts' dialect (type
// annotations, the old built-ins), the classes of the factories added to
// it, global objects and variables, evaluation and calls with their errors
// reported through error(). It lives on the thread that made it and is
// used there only; stopExecution() may come from any thread. Objects
// handed to it are not owned.
class QUARRO_EXPORT ScriptInterpreter : public QObject
{
    Q_OBJECT
public:
    explicit ScriptInterpreter(QObject *parent = nullptr);
    // Frees the engine, then the factories.
    ~ScriptInterpreter() override;
    ScriptInterpreter(const ScriptInterpreter &) = delete;
    ScriptInterpreter &operator=(const ScriptInterpreter &) = delete;

    QJSEngine *engine() const;

    // Takes ownership and installs the factory's classes; a class name
    // installed again replaces the earlier constructor.
    void addObjectFactory(ScriptObjectFactory *factory);
    // The object under its object name, as a global of the scripts.
    void addTransientObject(QObject *object);
    void addTransientVariable(const QString &name, const QVariant &value);

    // Evaluates a script of the dialect; the value of its last statement.
    // A script error is reported through error() and gives an invalid
    // value; so does a stopped evaluation, which reports nothing.
    QVariant evaluate(const QString &code, const QString &scriptName = QString());
    // As evaluate(), but the script runs as an indirect eval in the global
    // scope: its var and function declarations become globals that can be
    // deleted again (those of evaluate() can't), and its let and const
    // declarations end with it. An interpreter that serves one run after
    // another evaluates through it, so that it can forget a run.
    QVariant evaluateDeletable(const QString &code, const QString &scriptName = QString());
    // Calls the global function with the arguments; invalid (after error())
    // when it fails or is no function.
    QVariant call(const QString &function, const QVariantList &arguments);
    // The value of a global variable; invalid when it is not defined.
    QVariant variable(const QString &name) const;

    // Any thread: makes the evaluation or call that runs (or the next one,
    // until resetStop) end at once.
    void stopExecution();
    // Clears an earlier stop; the owner calls it before a new run.
    void resetStop();
    // True when the last evaluation or call ended because it was stopped.
    bool wasStopped() const { return m_Stopped; }
    // True when the last evaluation or call failed or was stopped.
    bool failed() const { return m_Failed; }

    // From a native function that a script called: the script fails with
    // the message once the function returns.
    void throwError(const QString &message);

    // The script form of a value: objects wrapped (byte arrays as their
    // script stand-in), lists and maps converted.
    QJSValue toScriptValue(const QVariant &value);
    QJSValue wrap(QObject *object);
    // The native form of a script value: wrapped objects as QObject*,
    // undefined as an invalid value, null as a null value.
    static QVariant toVariant(const QJSValue &value);

signals:
    void error(const QString &message, const QString &scriptName, int lineNumber);

private:
    // Reports a failed run; false when it had not failed.
    bool reportFailure(const QJSValue &result, const QStringList &trace,
                       const QString &scriptName);
    // The value of an evaluation, or invalid after reporting its failure.
    QVariant outcome(const QJSValue &result, const QStringList &trace, const QString &scriptName);
    void install(ScriptObjectFactory *factory, int index);
    friend class ScriptFactoryBridge;
    ScriptObjectFactory *factory(int index) const;

    std::unique_ptr<QJSEngine> m_pEngine;
    QList<ScriptObjectFactory *> m_Factories; // owned
    QObject *m_pBridge = nullptr;             // a child of the engine
    QJSValue m_MakeConstructor;
    QJSValue m_BindStatics;
    std::atomic<bool> m_StopRequested{false};
    bool m_Stopped = false;
    bool m_Failed = false;
};
