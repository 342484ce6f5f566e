#pragma once
#include "scripthost/quarro_export.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include <QObject>

class QThread;

// Evaluates the script expression of a property for a job in an
// interpreter of the read-only classes ("job", and "s" for an element) of
// the calling thread, kept for its next evaluation as the variable
// evaluator's are. The first one made in a process becomes the core
// library's instance until it is destroyed. Any thread may call it;
// evaluations share nothing.
class QUARRO_EXPORT ScriptExpressionEvaluator : public QObject,
                                                public DVCore::IScriptExpressionEvaluator
{
    Q_OBJECT
public:
    ScriptExpressionEvaluator(DVCore::ILogInterface *log, const GlobalUserPreferences &preferences);
    ~ScriptExpressionEvaluator() override;

    // The text of the expression's value (an array's items joined by
    // commas); an empty text when it failed or gave nothing.
    QVariant evaluate(const QString &expression, const DVCore::Flow *flow,
                      const QString &elementId, const DVCore::IJT *ticket,
                      const QString &propertyTagName, DVCore::ILogInterface *log) override;
    // As evaluate(), but the value as the script gave it, its own type kept
    // (an invalid value for undefined or a failed run), for callers that
    // show the type; valueText() gives the text evaluate() returns for it.
    QVariant evaluateValue(const QString &expression, const DVCore::Flow *flow,
                           const QString &elementId, const DVCore::IJT *ticket,
                           const QString &propertyTagName, DVCore::ILogInterface *log);
    static QString valueText(const QVariant &value);

    // Stops the evaluation running on `thread` now, if any, as an abort
    // stops a script (its interpreter is interrupted; nothing is
    // terminated): the evaluation returns at once with an empty value. An
    // evaluation that starts later is not affected. Any thread may call it.
    static bool stopEvaluationOn(const QThread *thread);

public slots:
    void onError(const QString &message, const QString &scriptName, int lineNumber);

private:
    GlobalUserPreferences m_Preferences;
    DVCore::ILogInterface *m_pLogInterface; // not owned
};
