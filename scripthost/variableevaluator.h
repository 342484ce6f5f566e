#pragma once
#include "scripthost/quarro_export.h"
#include "core/flow/ivariableevaluator.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include <QObject>

// Evaluates the variables, conditions and variable scripts of properties
// for a job: each evaluation runs in an interpreter of the calling thread
// that sees the job as "job" and the flow element, when there is one, as
// "s"; the interpreter is kept for the thread's next evaluation, which sees
// nothing of this one (evaluationrun_p.h). The first one made in a process
// becomes the core library's instance until it is destroyed. Any thread may
// call it; evaluations share nothing, and every message of an evaluation is
// logged on its own thread before the evaluation returns.
class QUARRO_EXPORT VariableEvaluator : public QObject, public DVCore::IVariableEvaluator
{
    Q_OBJECT
public:
    // `log` (not owned) receives the evaluator's error messages.
    VariableEvaluator(DVCore::ILogInterface *log, const GlobalUserPreferences &preferences);
    ~VariableEvaluator() override;

    // A text that does not parse comes back as it is, each parse error
    // logged as a warning whose first argument is the property name.
    QString evaluateText(const QString &text, const QString &propertyTagName,
                         const DVCore::Flow *flow, const QString &elementId,
                         const DVCore::IJT *ticket, DVCore::ILogInterface *log) override;
    // Invalid when the script failed, and when its value is an object of
    // the run (which dies with it).
    QVariant evaluate(const QString &script, const DVCore::Flow *flow, const QString &elementId,
                      const DVCore::IJT *ticket, DVCore::ILogInterface *log,
                      const QString &name) override;
    // "true" or "false"; every failure gives "false" (see conditionscript.h
    // for the scripts of the items).
    QString evaluateCondition(const QString &conditionXml, const QString &propertyTagName,
                              const DVCore::Flow *flow, const QString &elementId,
                              const DVCore::IJT *ticket, DVCore::ILogInterface *log) override;
    // All scripts in one interpreter, in order; a failed or null value is
    // false, with an assertion message.
    QList<bool> evaluate(const QStringList &scripts, const DVCore::Flow *flow,
                         const QString &elementId, const DVCore::IJT *ticket,
                         DVCore::ILogInterface *log, const QString &propertyTagName) override;

public slots:
    void onError(const QString &message, const QString &scriptName, int lineNumber);
    void onErrorCondition(const QString &message, const QString &scriptName, int lineNumber);

private:
    // One warning through the evaluator's log interface (the "Control"
    // logger when it has none).
    void logError(const QString &operation, const QString &message, const QString &scriptName);

    GlobalUserPreferences m_Preferences;
    DVCore::ILogInterface *m_pLogInterface; // not owned
};
