#include "scripthost/conditionscript.h"
#include "core/flow/variablemanager.h"
#include <QRegularExpression>

namespace ConditionScript {

namespace {

// The escape of a line end, or a null text for any other character. Line
// ends can end neither a string nor a regular-expression literal.
QString lineEndEscape(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case 0x2028:
        return QStringLiteral("\\u2028");
    case 0x2029:
        return QStringLiteral("\\u2029");
    default:
        return QString();
    }
}

// Appends the character, a line end as its escape.
void appendEscapingLineEnd(QString &out, QChar c)
{
    const QString escape = lineEndEscape(c);
    if (escape.isNull())
        out += c;
    else
        out += escape;
}

// A slash inside a regular-expression literal. Not "\/": the engine's
// `source` of a literal doubles the backslash of an escaped slash, and a
// regular expression rebuilt from it (as an exact match does) would then
// look for a backslash.
const QString s_slash = QStringLiteral("\\x2F");

bool combineTwo(bool left, bool right, int op)
{
    return op == int(VariableOperator::And) ? (left && right) : (left || right);
}

} // namespace

QString escapeForString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'"') {
            out += QStringLiteral("\\\"");
        } else {
            appendEscapingLineEnd(out, c);
        }
    }
    return out;
}

QString stringLiteral(const QString &text)
{
    return QLatin1Char('"') + escapeForString(text) + QLatin1Char('"');
}

QString regExpLiteral(const QString &pattern)
{
    if (pattern.isEmpty())
        return QStringLiteral("/(?:)/");
    QString out;
    out.reserve(pattern.size() + 8);
    out += QLatin1Char('/');
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\') {
            if (i + 1 == pattern.size()) {
                out += QStringLiteral("\\\\"); // a lone backslash at the end
                break;
            }
            const QChar next = pattern.at(++i);
            // An escaped line end is the line end itself; an escaped slash
            // is written as every slash is.
            if (next == u'/')
                out += s_slash;
            else if (lineEndEscape(next).isNull())
                out += c + QString(next);
            else
                appendEscapingLineEnd(out, next);
        } else if (c == u'/') {
            out += s_slash;
        } else {
            appendEscapingLineEnd(out, c);
        }
    }
    out += QLatin1Char('/');
    return out;
}

bool isPlainNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(
        "\\A[ \\t]*[+-]?(?:(?:0|[1-9][0-9]*)(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?[ \\t]*\\z"));
    return number.match(text).hasMatch();
}

QString referenceText(const Variable &variable)
{
    QString text = QLatin1Char('[') + variable.name;
    if (!variable.arguments.isEmpty()) {
        QStringList arguments;
        for (const Argument &argument : variable.arguments)
            arguments << argument.name + QStringLiteral("=\"") + argument.value + QLatin1Char('"');
        text += QLatin1Char(':') + arguments.join(QLatin1Char(','));
    }
    return text + QLatin1Char(']');
}

QString operand(const ConditionItem &item)
{
    switch (item.type) {
    case VariableType::Text:
    case VariableType::Date:
        if (item.operation == VariableOperation::MatchesRegExp
            || item.operation == VariableOperation::DoesNotMatchRegExp)
            return regExpLiteral(item.comparisonValue);
        return stringLiteral(item.comparisonValue);
    case VariableType::Boolean:
        return QStringLiteral("null");
    default:
        // Numbers stand as written; anything else is compared as a text
        // (which JavaScript converts to a number) and cannot become code.
        if (isPlainNumber(item.comparisonValue))
            return item.comparisonValue;
        return stringLiteral(item.comparisonValue);
    }
}

QString itemScript(const ConditionItem &item)
{
    const QString comparison = DVCore::VariableManager::getScriptForCondition(item.type, item.operation);
    if (comparison.isEmpty())
        return QString();
    QString script;
    script += QStringLiteral("var arg1 = job.getOperandForVariable(\"");
    script += escapeForString(referenceText(item.variable));
    script += QStringLiteral("\", s);\n");
    script += QStringLiteral("if(arg1 == null) arg1 = \"\";\n");
    script += QStringLiteral("var arg2 = ") + operand(item) + QStringLiteral(";\n");
    script += comparison;
    return script;
}

bool combine(QList<bool> results, QList<int> operators, int precedence)
{
    if (results.isEmpty() || results.size() != operators.size() + 1)
        return false;
    // First the operators that bind first, each time from the left again.
    qsizetype i = 0;
    while (i < operators.size()) {
        if (operators.at(i) == precedence) {
            results[i] = combineTwo(results.at(i), results.at(i + 1), operators.at(i));
            results.removeAt(i + 1);
            operators.removeAt(i);
            i = 0;
        } else {
            ++i;
        }
    }
    // Then the rest strictly from left to right.
    while (!operators.isEmpty()) {
        results[0] = combineTwo(results.at(0), results.at(1), operators.at(0));
        results.removeAt(1);
        operators.removeAt(0);
    }
    return results.at(0);
}

} // namespace ConditionScript
