#include "scripthost/applescripting.h"
#include "core/environment/logging.h"

AppleScripting::AppleScripting(DVCore::ILogInterface *log, const QString &tempFolder)
    : m_pLogInterface(log), m_TempFolder(tempFolder)
{
}

AppleScripting::~AppleScripting() = default;

QVariant AppleScripting::functionCall(const QString &, const QString &entryPoint,
                                      const QList<QVariant> &, ScriptListener *,
                                      DVCore::ILogInterface *log, IFrameworkEnvironment *,
                                      ScriptPersistentState *, const QString &)
{
    if (!log)
        log = m_pLogInterface ? m_pLogInterface : DVCore::Logging::instance();
    log->log(DVCore::SevError,
             QStringLiteral("AppleScript is not available on this system: %1 entry point not run"),
             entryPoint, false);
    return QVariant();
}
