#pragma once
#include "scripthost/quarro_export.h"
#include "scripthost/scriptingcomponent.h"
#include <QString>

// The AppleScript scripting component. AppleScript runs nowhere on this
// system's platforms: every call logs that the entry point can't run and
// gives an invalid value, so the entry point answers an empty text, false
// or an empty list. Any thread may call it.
class QUARRO_EXPORT AppleScripting : public ScriptingComponent
{
public:
    AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder);
    ~AppleScripting() override;

    QVariant functionCall(const QString &code, const QString &entryPoint,
                          const QList<QVariant> &arguments, ScriptListener *listener,
                          DVCore::ILogInterface *log, IFrameworkEnvironment *environment,
                          ScriptPersistentState *state,
                          const QString &compiledScriptPath) override;

private:
    DVCore::ILogInterface *m_pLogInterface; // not owned
    QString m_TempFolder;
};
