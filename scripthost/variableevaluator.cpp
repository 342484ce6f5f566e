/*
 * Turns property texts, single scripts and conditions into values by running their scripts against
 * a job and a flow element. Every evaluation builds a local EvaluatorRunFrame from the call's
 * flow, element id and ticket, and drops it on return. A text is parsed and its variables are
 * looked up through the frame's job object; a condition is parsed into item scripts, which go
 * through the list overload of evaluate() before their booleans are combined. Script errors come
 * back through the interpreter's error signal and are logged as warnings by logError(), while
 * parse errors of a text go to the log the caller passed.
 */
#include "scripthost/variableevaluator.h"
#include "scripthost/conditionscript.h"
#include "scripthost/evaluationrun_p.h"
#include "scripthost/scriptinterpreter.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/jobbasic.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"

namespace {

const QString s_conditionContext = QStringLiteral("VariableEvaluator::evaluateCondition");

// A value that points into the run's objects dies with the run: it cannot
// be handed out.
QVariant detachedValue(const QVariant &value)
{
    // The test is on the variant's type, not on the pointer, so a null QObject pointer becomes
    // invalid too. An already invalid value has no type flags and passes through unchanged.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return QVariant();
    return value;
}

DVCore::LogMessage warning(const QString &operation, const QString &argument)
{
    DVCore::LogMessage message;
    message.severity = DVCore::SevWarning;
    message.operation = operation;
    message.argument = argument;
    return message;
}

} // namespace

VariableEvaluator::VariableEvaluator(DVCore::ILogInterface *log,
                                     const GlobalUserPreferences &preferences)
    : m_Preferences(preferences)
    , m_pLogInterface(log)
{
    registerInstance(this);
}

VariableEvaluator::~VariableEvaluator()
{
    // The core library's instance goes with it (a later server of the
    // process registers its own); nothing evaluates any more by now.
    DVCore::IVariableEvaluator *self = this;
    // Clears the registration if it still points at this object, so destroying another evaluator
    // leaves the registered one in place. A failed exchange overwrites its first argument, hence
    // the local copy of this.
    m_pInstance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

QString VariableEvaluator::evaluateText(const QString &text, const QString &propertyTagName,
                                        const DVCore::Flow *flow, const QString &elementId,
                                        const DVCore::IJT *ticket, DVCore::ILogInterface *log)
{
    ParsedTextProperty parsed;
    QList<VariableError> errors;
    // The manager's operations find nothing until it has been made.
    if (!DVCore::VariableManager::instance()->getParsedTextProperty(text, parsed, errors)) {
        DVCore::LogMessage message;
        message.severity = DVCore::SevWarning;
        // The flow name is set together with the element name: without an element id the message
        // carries neither.
        if (flow && !elementId.isEmpty()) {
            message.flow = flow->getFlowName();
            const DVCore::FlowObject element = flow->getFlowObject(elementId);
            if (!element.isNull())
                message.element = element.getFieldAsString(DVCore::XMLKey::NAME);
        }
        DVCore::ILogInterface *target = log ? log : DVCore::Logging::instance();
        // One message object serves all the errors: flow and element stay, operation and argument
        // are replaced.
        for (const VariableError &error : errors) {
            message.operation = error.message;
            // The order is fixed: the property name comes first and takes the place before p12, so
            // the values line up with numbers 11 to 16.
            message.argument = conv(propertyTagName) + QLatin1Char(',') + conv(error.p12)
                + QLatin1Char(',') + conv(error.p13) + QLatin1Char(',') + conv(error.p14)
                + QLatin1Char(',') + conv(error.p15) + QLatin1Char(',') + conv(error.p16);
            target->log(message, false);
        }
        return text;
    }

    QString result;
    // Text parts and variables alternate, with one part more than variables: two variables give
    // part 0, value 0, part 1, value 1, then part 2 after the loop. A missing part reads as an
    // empty string.
    for (qsizetype i = 0; i < parsed.variableTexts.size(); ++i) {
        result += parsed.textParts.value(i);
        const QString &reference = parsed.variableTexts.at(i);
        // No script runs in this frame itself: the job object hands the
        // variable's script to evaluate(), which runs it in an interpreter
        // of its own.
        EvaluatorRunFrame run(m_Preferences, false, flow, elementId, ticket, log,
                              EvaluatorRunFrame::ElementKind::Full, propertyTagName);
        const QVariant value = run.job()->getTextForVariable(reference, run.element());
        // An unresolved variable leaves its own reference in the text; a valid but empty value
        // leaves nothing.
        result += value.isValid() ? value.toString() : reference;
    }
    result += parsed.textParts.value(parsed.variableTexts.size());
    return result;
}

QVariant VariableEvaluator::evaluate(const QString &script, const DVCore::Flow *flow,
                                     const QString &elementId, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, const QString &name)
{
    EvaluatorRunFrame run(m_Preferences, true, flow, elementId, ticket, log,
                          EvaluatorRunFrame::ElementKind::Full, QString());
    // Direct: the interpreter reports on the calling thread, whatever
    // thread the evaluator belongs to, and the message is logged before
    // the evaluation returns.
    connect(run.interpreter(), &ScriptInterpreter::error, this, &VariableEvaluator::onError,
            Qt::DirectConnection);
    run.install();
    // The value is detached while the frame still exists, since the frame is destroyed after the
    // return value is made.
    return detachedValue(run.evaluate(script, name));
}

QString VariableEvaluator::evaluateCondition(const QString &conditionXml,
                                             const QString &propertyTagName,
                                             const DVCore::Flow *flow, const QString &elementId,
                                             const DVCore::IJT *ticket, DVCore::ILogInterface *log)
{
    const QString no = QStringLiteral("false");
    // An absent condition is an ordinary case and is false without a message.
    if (conditionXml.isEmpty())
        return no;
    Condition condition;
    if (!DVCore::VariableManager::instance()->getConditionFromXML(conditionXml, condition)) {
        log_assert(QStringLiteral("Can't parse property: ") + propertyTagName, s_conditionContext);
        return no;
    }
    if (condition.items.isEmpty()) {
        log_assert(QStringLiteral("Empty conditions list: ") + propertyTagName, s_conditionContext);
        return no;
    }
    // Operators stand between items, so three items need exactly two operators.
    if (condition.items.size() != condition.operators.size() + 1) {
        log_assert(QStringLiteral("Inconsistent conditions list: ") + propertyTagName,
                   s_conditionContext);
        return no;
    }

    QStringList scripts;
    for (const ConditionItem &item : condition.items) {
        // One item without a script makes the whole condition false before anything has run.
        const QString script = ConditionScript::itemScript(item);
        if (script.isEmpty())
            return no;
        scripts << script;
    }

    // All items run even when the first would settle the outcome. An item that fails counts as
    // false in the combination and does not end it.
    const QList<bool> results = evaluate(scripts, flow, elementId, ticket, log, propertyTagName);
    if (results.isEmpty()) {
        log_debug(QStringLiteral("Condition can't be evaluated. Returning 'false' as the result"),
                  s_conditionContext);
        return no;
    }
    if (results.size() != condition.operators.size() + 1) {
        log_assert(QStringLiteral("Inconsistent script results list: ") + propertyTagName,
                   s_conditionContext);
        return no;
    }
    QList<int> operators;
    for (const VariableOperator op : condition.operators)
        operators << int(op);
    return ConditionScript::combine(results, operators, int(condition.precedence))
        ? QStringLiteral("true")
        : no;
}

// Results keep the positions of the scripts: if the second of three fails, the list is first
// result, false, third result. Dropping failures would shift later results against the operators.
QList<bool> VariableEvaluator::evaluate(const QStringList &scripts, const DVCore::Flow *flow,
                                        const QString &elementId, const DVCore::IJT *ticket,
                                        DVCore::ILogInterface *log,
                                        const QString &propertyTagName)
{
    EvaluatorRunFrame run(m_Preferences, true, flow, elementId, ticket, log,
                          EvaluatorRunFrame::ElementKind::Full, propertyTagName);
    connect(run.interpreter(), &ScriptInterpreter::error, this,
            &VariableEvaluator::onErrorCondition, Qt::DirectConnection);
    run.install();
    QList<bool> results;
    for (const QString &script : scripts) {
        const QVariant value = run.evaluate(script, propertyTagName);
        if (value.isValid() && !value.isNull()) {
            // QVariant rules apply here, not JavaScript truthiness: the strings "false" and "0"
            // convert to false.
            results << value.toBool();
        } else {
            log_assert(QStringLiteral("QSIterpreter returned 'Invalid' or 'Null' result"),
                       QStringLiteral("VariableEvaluator::evaluate"));
            results << false;
        }
    }
    return results;
}

void VariableEvaluator::onError(const QString &message, const QString &scriptName, int)
{
    logError(QStringLiteral("Error while evaluating variable %12: %11"), message, scriptName);
}

// The name is the property's tag name, shared by all scripts of the list, so the message does not
// tell which item failed.
void VariableEvaluator::onErrorCondition(const QString &message, const QString &scriptName, int)
{
    logError(QStringLiteral("Error while evaluating property %12: %11"), message, scriptName);
}

void VariableEvaluator::logError(const QString &operation, const QString &message,
                                 const QString &scriptName)
{
    DVCore::ILogInterface *target = m_pLogInterface ? m_pLogInterface : DVCore::Logging::instance();
    // The message fills %11 and the script name %12, although the text shows the name first.
    // Swapping them here would swap them in the log.
    target->log(warning(operation, conv(message) + QLatin1Char(',') + conv(scriptName)), false);
}
