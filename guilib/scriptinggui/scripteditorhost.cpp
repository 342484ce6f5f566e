/*
 * Builds the interpreter behind a script editor: the environment is created on the interpreter,
 * then two object factories and a job object that use this environment are added. The destructor
 * takes the pair down again in a fixed order.
 */
#include "guilib/scriptinggui/scripteditorhost_p.h"

#include "core/environment/logging.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scriptapi/job/jobbasic.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptutilfactory.h"

namespace ScriptingGui {

ScriptEditorHost::ScriptEditorHost(bool basicSuite)
    : m_interpreter(std::make_unique<ScriptInterpreter>())
{
    m_environment = std::make_unique<QSAEnvironment>(m_interpreter.get(), basicSuite, nullptr,
                                                     nullptr, QString(), QString(), QString(),
                                                     GlobalUserPreferences());
    m_interpreter->addObjectFactory(new QSAObjectsFactory(m_environment.get(), nullptr));
    m_interpreter->addObjectFactory(new ScriptUtilFactory(ScriptUtilFactory::DirClass));
    // The environment's collector frees the job.
    auto *job = new JobBasic(nullptr, m_environment.get(), DVCore::Logging::instance());
    job->setObjectName(QStringLiteral("job"));
    m_interpreter->addTransientObject(job);
}

ScriptEditorHost::~ScriptEditorHost()
{
    // The factories and the job hold the environment's raw pointer, so the interpreter has to go
    // while the environment still exists.
    m_interpreter.reset();
    m_environment.reset();
}

} // namespace ScriptingGui
