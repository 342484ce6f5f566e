#pragma once
#include "scriptapi/frame/globaluserpreferences.h"
#include <QString>
#include <memory>

class IFrameworkEnvironment;
class JobBasic;
class ScriptInterpreter;
class WendroBasic;
namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The frame of one evaluation by the variable or script-expression
// evaluator: a fresh interpreter (when asked for), its run environment of
// the read-only classes, the call's log interface, the flow element as "s"
// and the job as "job". Everything is made on the calling thread and freed
// when the object dies: the interpreter first, then the environment, whose
// collector frees the element and job objects and a log interface made
// here. Nothing is shared with other evaluations.
class EvaluatorRunFrame
{
public:
    enum class ElementKind { Full, Basic }; // "Wendro" or "WendroBasic"

    // `log` may be null: the run then logs through a job logger of its own
    // for the ticket and flow. `propertyName` is set on the job object
    // unless it is null. The element object exists only for a flow and a
    // non-empty element id.
    EvaluatorRunFrame(const GlobalUserPreferences &preferences, bool withInterpreter,
                      const DVCore::Flow *flow, const QString &elementId,
                      const DVCore::IJT *ticket, DVCore::ILogInterface *log, ElementKind kind,
                      const QString &propertyName);
    ~EvaluatorRunFrame();
    EvaluatorRunFrame(const EvaluatorRunFrame &) = delete;
    EvaluatorRunFrame &operator=(const EvaluatorRunFrame &) = delete;

    // Null when the frame was made without one.
    ScriptInterpreter *interpreter() const { return m_pInterpreter.get(); }
    JobBasic *job() const { return m_pJob; }
    WendroBasic *element() const { return m_pElement; } // may be null
    DVCore::ILogInterface *log() const { return m_pLog; }

    // Gives the interpreter the utility and script classes, then "s" and "job" as
    // globals. Without an element object "s" is null, so that scripts that
    // pass it on still run.
    void install();

private:
    std::unique_ptr<ScriptInterpreter> m_pInterpreter;
    std::unique_ptr<IFrameworkEnvironment> m_pEnvironment;
    DVCore::ILogInterface *m_pLog = nullptr; // the call's, or owned by the collector
    WendroBasic *m_pElement = nullptr;       // owned by the collector
    JobBasic *m_pJob = nullptr;              // owned by the collector
};
