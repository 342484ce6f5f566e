#pragma once
#include <QJSValue>
#include <QObject>

class ScriptInterpreter;

// What the constructor functions of an interpreter call: builds the object
// of a script's new through the factory that registered the class.
class ScriptFactoryBridge : public QObject
{
    Q_OBJECT
public:
    explicit ScriptFactoryBridge(ScriptInterpreter *interpreter);

    // `arguments` is the array of new's arguments; null when the factory
    // builds nothing.
    Q_INVOKABLE QJSValue construct(int factory, const QString &name, const QJSValue &arguments);

private:
    ScriptInterpreter *m_pInterpreter; // not owned; outlives the bridge
};
