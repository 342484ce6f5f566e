#pragma once
#include "scripthost/quarro_export.h"
#include "core/flow/condition.h"
#include <QList>
#include <QString>

// The JavaScript that the variable evaluator runs for the items of a
// condition with variables, and the combination of the items' results by
// the condition's operators. Pure functions; any thread.
//
// The generated texts are those that stored flows and older tools expect;
// only values that could end their literal or add code are written
// differently (escaped), so that no comparison value or variable argument
// ever becomes code.
namespace ConditionScript {

// The body (without the quotes) of a double-quoted JavaScript string that
// holds `text`: backslashes doubled, double quotes preceded by a
// backslash, line ends written as escapes.
QUARRO_EXPORT QString escapeForString(const QString &text);
// `text` as a double-quoted JavaScript string literal.
QUARRO_EXPORT QString stringLiteral(const QString &text);
// `pattern` as a JavaScript regular-expression literal "/pattern/": every
// "/", escaped ("\/") or not, is written as the escape "\x2F" (the same
// character, and a form whose `source` the engine reports faithfully), other
// escape pairs ("\d", "\\") stay as they are, a lone backslash at the end
// is doubled and line ends are written as escapes. An empty pattern gives
// "/(?:)/" (two slashes alone would open a comment).
QUARRO_EXPORT QString regExpLiteral(const QString &pattern);
// True for a decimal number that JavaScript reads as written: optional
// sign, digits with an optional fraction, an optional exponent. A leading
// zero followed by a digit is not one ("010" would be read as octal).
QUARRO_EXPORT bool isPlainNumber(const QString &text);

// The reference text of the item's variable as the job object receives
// it: "[Name]" or "[Name:arg=\"value\",...]".
QUARRO_EXPORT QString referenceText(const Variable &variable);
// The JavaScript expression assigned to arg2 for the item.
QUARRO_EXPORT QString operand(const ConditionItem &item);
// The whole script of one item: arg1 from the job, arg2 the operand, then
// the comparison whose value is the script's value. Empty when the item's
// type and operation offer no comparison.
QUARRO_EXPORT QString itemScript(const ConditionItem &item);

// Joins the results by the operators (operators[i] stands between
// results[i] and results[i + 1]; 0 is AND, any other value OR): first,
// from the left, every operator equal to `precedence`, then the rest from
// left to right. Needs one result more than operators; false otherwise.
QUARRO_EXPORT bool combine(QList<bool> results, QList<int> operators, int precedence);

} // namespace ConditionScript
