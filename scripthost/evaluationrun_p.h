#pragma once
#include "scripthost/quarro_export.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include <QString>
#include <memory>

class EvaluationInterpreter;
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
// evaluator: an interpreter (when asked for), its run environment of the
// read-only classes, the call's log interface, the flow element as "s" and
// the job as "job". Everything is made on the calling thread and freed when
// the object dies, but the interpreter: it is taken from the calling
// thread's idle evaluation interpreters (made when there is none: the
// first evaluation on a thread, or one inside another's script) and given
// back once the run is forgotten (see EvaluationInterpreter). Nothing of
// one evaluation is seen by another.
class QUARRO_EXPORT EvaluatorRunFrame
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
    // Forgets the run (globals, changes to the script classes), gives the
    // interpreter back to the thread and frees the run's objects.
    ~EvaluatorRunFrame();
    EvaluatorRunFrame(const EvaluatorRunFrame &) = delete;
    EvaluatorRunFrame &operator=(const EvaluatorRunFrame &) = delete;

    // Null when the frame was made without one. Receivers connected to its
    // error() signal are disconnected when the frame dies.
    ScriptInterpreter *interpreter() const;
    JobBasic *job() const { return m_pJob; }
    WendroBasic *element() const { return m_pElement; } // may be null
    DVCore::ILogInterface *log() const { return m_pLog; }

    // Gives the interpreter the utility and script classes for this run,
    // then "s" and "job" as globals. Without an element object "s" is null,
    // so that scripts that pass it on still run.
    void install();
    // Evaluates one script of the run (see ScriptInterpreter::evaluate).
    QVariant evaluate(const QString &code, const QString &scriptName);

    // The calling thread's idle interpreters; the interpreters of all
    // threads that exist now; the interpreters made, and those dropped
    // because they could not forget a run, since the process began (tests
    // and benchmarks).
    static int idleInterpreters();
    static int liveInterpreters();
    static int madeInterpreters();
    static int discardedInterpreters();

private:
    std::unique_ptr<EvaluationInterpreter> m_pInterpreter;
    std::unique_ptr<IFrameworkEnvironment> m_pEnvironment;
    DVCore::ILogInterface *m_pLog = nullptr; // the call's, or owned by the collector
    WendroBasic *m_pElement = nullptr;       // owned by the collector
    JobBasic *m_pJob = nullptr;              // owned by the collector
};
