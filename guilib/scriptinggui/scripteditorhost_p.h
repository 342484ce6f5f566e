#pragma once
#include <memory>

class QSAEnvironment;
class ScriptInterpreter;

namespace ScriptingGui {

// The interpreter of a script editor, equipped as the script hosts equip
// theirs: an environment (read-only script classes with `basicSuite`), the
// script API's objects factory, the utility factory and a job object named
// "job" without ticket. Owned by its dialog; GUI thread.
class ScriptEditorHost
{
public:
    explicit ScriptEditorHost(bool basicSuite);
    ~ScriptEditorHost();
    ScriptEditorHost(const ScriptEditorHost &) = delete;
    ScriptEditorHost &operator=(const ScriptEditorHost &) = delete;

    ScriptInterpreter *interpreter() const { return m_interpreter.get(); }

private:
    // The environment outlives nothing of the interpreter: the interpreter
    // (with its factories and the job) goes first.
    std::unique_ptr<QSAEnvironment> m_environment;
    std::unique_ptr<ScriptInterpreter> m_interpreter;
};

} // namespace ScriptingGui
