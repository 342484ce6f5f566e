/*
 * Runs a property's script expression and turns its value into text. evaluate() is evaluateValue()
 * followed by valueText(); evaluateValue() sets up a run frame, connects its error signal,
 * installs it and only then enters the interpreter in a table keyed by thread. stopEvaluationOn()
 * uses that table, under its mutex, to reach an interpreter from another thread. Script errors
 * come back through onError() as log warnings, not as a return value.
 */
#include "scripthost/scriptexpressionevaluator.h"
#include "scripthost/evaluationrun_p.h"
#include "scripthost/scriptinterpreter.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThread>

// The text of a script value: lists as JavaScript joins an array, an
// invalid value as an empty text.
QString ScriptExpressionEvaluator::valueText(const QVariant &value)
{
    // A script null ends here too, so it can't be told from undefined in the text.
    if (!value.isValid() || value.isNull())
        return QLatin1String("");
    // Recursion flattens nested lists: [1,[2,3]] gives "1,2,3", and an empty or null item keeps
    // its place, as in "1,,2".
    if (value.metaType().id() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << valueText(item);
        return items.join(QLatin1Char(','));
    }
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return QLatin1String("");
    return value.toString();
}

namespace {

// The interpreters evaluating now, by thread, for stopEvaluationOn. An
// entry is removed before its interpreter can go.
QMutex g_runningLock;
QHash<const QThread *, ScriptInterpreter *> g_running;

// Holds the calling thread's table entry for one scope, so the entry goes on every way out of the
// evaluation.
class RunningEvaluation
{
public:
    explicit RunningEvaluation(ScriptInterpreter *interpreter)
    {
        QMutexLocker locker(&g_runningLock);
        g_running.insert(QThread::currentThread(), interpreter);
    }
    ~RunningEvaluation()
    {
        QMutexLocker locker(&g_runningLock);
        g_running.remove(QThread::currentThread());
    }
    RunningEvaluation(const RunningEvaluation &) = delete;
    RunningEvaluation &operator=(const RunningEvaluation &) = delete;
};

} // namespace

bool ScriptExpressionEvaluator::stopEvaluationOn(const QThread *thread)
{
    // Held across stopExecution(): the evaluating thread needs the same mutex to remove its entry,
    // so the interpreter can't go while it is being stopped.
    QMutexLocker locker(&g_runningLock);
    ScriptInterpreter *interpreter = g_running.value(thread);
    if (!interpreter)
        return false;
    interpreter->stopExecution();
    return true;
}

ScriptExpressionEvaluator::ScriptExpressionEvaluator(DVCore::ILogInterface *log,
                                                     const GlobalUserPreferences &preferences)
    : m_Preferences(preferences)
    , m_pLogInterface(log)
{
    registerInstance(this);
}

ScriptExpressionEvaluator::~ScriptExpressionEvaluator()
{
    // As the variable evaluator: the registration goes with the evaluator.
    DVCore::IScriptExpressionEvaluator *self = this;
    // Clears the instance only if it is this evaluator; another one that is registered stays. A
    // failed exchange writes the current instance into self, hence the local copy.
    m_pInstance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

QVariant ScriptExpressionEvaluator::evaluate(const QString &expression, const DVCore::Flow *flow,
                                             const QString &elementId, const DVCore::IJT *ticket,
                                             const QString &propertyTagName,
                                             DVCore::ILogInterface *log)
{
    return QVariant(valueText(evaluateValue(expression, flow, elementId, ticket, propertyTagName, log)));
}

QVariant ScriptExpressionEvaluator::evaluateValue(const QString &expression, const DVCore::Flow *flow,
                                                  const QString &elementId, const DVCore::IJT *ticket,
                                                  const QString &propertyTagName,
                                                  DVCore::ILogInterface *log)
{
    EvaluatorRunFrame run(m_Preferences, true, flow, elementId, ticket, log,
                          EvaluatorRunFrame::ElementKind::Basic, propertyTagName);
    // Direct: the message is logged on the evaluating thread, before the
    // evaluation returns.
    connect(run.interpreter(), &ScriptInterpreter::error, this,
            &ScriptExpressionEvaluator::onError, Qt::DirectConnection);
    run.install();
    // Declared after run so that it is destroyed first: the table entry is gone before the frame
    // lets go of the interpreter. Until this line a stop request for the thread finds nothing and
    // returns false.
    const RunningEvaluation running(run.interpreter());
    return run.evaluate(expression, propertyTagName);
}

void ScriptExpressionEvaluator::onError(const QString &message, const QString &, int)
{
    DVCore::LogMessage entry;
    entry.severity = DVCore::SevWarning;
    entry.operation = QStringLiteral("Error while evaluating script expression: %1");
    entry.argument = message;
    // Without a log from the constructor, the message goes to the process-wide one. The log passed
    // to evaluate() is handed to the run frame and plays no part here.
    DVCore::ILogInterface *target = m_pLogInterface ? m_pLogInterface : DVCore::Logging::instance();
    target->log(entry, false);
}
