#pragma once
#include "scripthost/quarro_export.h"
#include <QList>
#include <QString>
#include <QVariant>

class IFrameworkEnvironment;
class ScriptListener;
struct ScriptPersistentState;
namespace DVCore {
class ILogInterface;
}

// A scripting component of the entries manager: runs one entry point of one
// script. The JavaScript component and the AppleScript runner derive from
// it. Any thread may call it; each call runs on the caller's thread.
class QUARRO_EXPORT ScriptingComponent
{
public:
    // Runs the function `entryPoint` of the script `code` with the
    // arguments; its return value (invalid when the call failed). Errors go
    // to `listener` or the call's log interface. `state` (may be null)
    // keeps an element's interpreter between calls; `compiledScriptPath`
    // names an AppleScript package's compiled script.
    virtual QVariant functionCall(const QString &code, const QString &entryPoint,
                                  const QList<QVariant> &arguments, ScriptListener *listener,
                                  DVCore::ILogInterface *log, IFrameworkEnvironment *environment,
                                  ScriptPersistentState *state,
                                  const QString &compiledScriptPath) = 0;
    virtual ~ScriptingComponent();
};
