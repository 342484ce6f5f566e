#pragma once
#include "scripthost/quarro_export.h"
#include <QString>
#include <QVariant>

class QSAObjectsFactory;
class ScriptInterpreter;

// The script of a scripted element as its callers hand it to the entries
// manager.
struct ScriptCodeAndLangStruct
{
    QString code;              // the source text
    bool javaScript = true;    // false: AppleScript
    QString compiledScriptPath; // an AppleScript package's compiled script; may be empty
};

// What a persistent script element keeps between its calls: the
// interpreter that evaluated its source once, that interpreter's objects
// factory, and the script variable "persistent" after the last call. The
// element creates it empty and deletes it (interpreter first: it owns the
// factory) on its own thread; calls that share one come one after another
// on that thread.
struct QUARRO_EXPORT ScriptPersistentState
{
    ScriptPersistentState();
    // Frees the interpreter (with its factory) and the persistent value.
    ~ScriptPersistentState();
    ScriptPersistentState(const ScriptPersistentState &) = delete;
    ScriptPersistentState &operator=(const ScriptPersistentState &) = delete;

    ScriptInterpreter *interpreter = nullptr; // owned by the element; null before the first call
    QSAObjectsFactory *factory = nullptr;     // owned by the interpreter
    QVariant *persistent = nullptr;           // owned by the element; null before a call ended
};

// The scripting component that stopExecution addresses.
enum ScriptType : int {
    ScriptTypeAppleScript = 0,
    ScriptTypeJavaScript = 1,
};
