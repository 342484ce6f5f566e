/*
 * Serves the script host while a test runs: it supplies the flow, names the application, passes
 * debug messages to the log and stops a script. The flow given to setEmulationFlow() is the one
 * getFlowByName() returns, to callers and to debugMessage() alike. Folders come from the
 * ScripterCore instance, so that must exist before the manager is built, or the paths are empty.
 */
#include "scripter/test/scripterentriesmanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "scripter/shell/scriptercore.h"
#include "scripthost/applescripting.h"
#include "scripthost/qsascripting.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>

namespace Scripter {

namespace {

QString coreFolder(QString (ScripterCore::*folder)() const)
{
    return ScripterCore::m_Instance ? (ScripterCore::m_Instance->*folder)() : QString();
}

} // namespace

ScripterEntriesManager::ScripterEntriesManager()
    : BaseEntriesManager(coreFolder(&ScripterCore::tempFolder), coreFolder(&ScripterCore::settingsFolder),
                         ScripterCore::logInterface())
{
    DVCore::FileHandler::setProblemFolder(coreFolder(&ScripterCore::problemFilesFolder));
}

ScripterEntriesManager::~ScripterEntriesManager() = default;

DVCore::Flow *ScripterEntriesManager::getFlowByName(const QString &)
{
    // The lock covers only the reading of the pointer. The caller uses the flow after it is
    // released, so the flow must outlive that use.
    QMutexLocker locker(&m_mutex);
    return m_pFlow;
}

void ScripterEntriesManager::setEmulationFlow(DVCore::Flow *flow)
{
    QMutexLocker locker(&m_mutex);
    m_pFlow = flow;
}

QString ScripterEntriesManager::getHostApplicationName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

void ScripterEntriesManager::debugMessage(int severity, const QString &message,
                                          const QStringList &arguments)
{
    QStringList parts;
    for (const QString &argument : arguments)
        parts << conv(argument);
    DVCore::LogMessage entry;
    entry.severity = DVCore::Severity(severity);
    entry.operation = message;
    entry.argument = parts.join(QLatin1Char(','));
    // getFlowByName() takes and releases the mutex itself. Holding the mutex around this call
    // would deadlock, since a QMutex is not recursive by default.
    if (DVCore::Flow *flow = getFlowByName(QString())) {
        entry.flow = flow->getFlowName();
        const DVCore::FlowObject element = flow->getFlowObject(QStringLiteral("1"));
        if (!element.isNull())
            entry.element = element.getField(QStringLiteral("Name")).getValue();
    }
    if (DVCore::ILogInterface *log = ScripterCore::logInterface())
        log->log(entry, false);
}

void ScripterEntriesManager::stopExecution(ScriptType type)
{
    // An AppleScript handler that never returns would hold the test thread
    // for good: its script program is killed, so the thread returns.
    if (type == ScriptTypeJavaScript)
        javaScriptComponent()->stopExecution();
    else if (type == ScriptTypeAppleScript && appleScriptComponent())
        appleScriptComponent()->abort();
}

void ScripterEntriesManager::resetUserGlobalData()
{
    // The call needs the class name: this method hides the base class's overload that takes the
    // folder.
    BaseEntriesManager::resetUserGlobalData(coreFolder(&ScripterCore::testFolder));
}

} // namespace Scripter
