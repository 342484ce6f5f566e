#pragma once
#include "scripthost/baseentriesmanager.h"
#include <QMutex>

namespace DVCore {
class Flow;
} // namespace DVCore

namespace Scripter {

// The script host's entry-point manager as the development application
// needs it: every flow asked for by name is the emulation flow of the
// current test, the scripts' global data lives in the current fixture
// folder, debug messages go to the messages pane, and a running test can
// be stopped (JavaScript interrupted, an AppleScript run's program
// killed). Made by the application core before the first window. Any
// thread may call it; the flow and the global-data store are replaced on
// the GUI thread while no test runs.
class ScripterEntriesManager : public BaseEntriesManager
{
public:
    ScripterEntriesManager();
    ~ScripterEntriesManager() override;

    DVCore::Flow *getFlowByName(const QString &name) override;
    // The base name of the running program.
    QString getHostApplicationName() override;
    void debugMessage(int severity, const QString &message, const QStringList &arguments) override;
    void stopExecution(ScriptType type) override;
    using BaseEntriesManager::stopExecution;

    // Opens the global-data store of the core's current fixture folder.
    void resetUserGlobalData();
    // The flow getFlowByName answers with (not owned; null: none).
    void setEmulationFlow(DVCore::Flow *flow);

private:
    QMutex m_mutex; // guards m_pFlow; a leaf lock
    DVCore::Flow *m_pFlow = nullptr;
};

} // namespace Scripter
