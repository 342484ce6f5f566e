/*
 * Turns a condition into XML and back, and supplies the script text that compares one item's
 * variable with its value. The script side picks a function name and body by variable type and
 * operation, and the small builders above it wrap these in one common frame. The XML side writes
 * enum values as plain numbers and reads them back by a cast, so a condition survives the round
 * trip only while those numbers keep their meaning. Items and operators are matched by their order
 * in the XML, and the two directions rely on the same element layout.
 */
#include "core/flow/condition.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

namespace DVCore {

namespace {

// A comparison script: the function, its body and a call of it, the pieces
// separated by runs of blanks and without line breaks. The evaluator
// declares arg1 (the variable's value) and arg2 (the comparison value)
// before it; the call's value is the result.
QString comparisonScript(const QString &function, const QString &parameters, const QStringList &body,
                         const QString &callArguments)
{
    const QString blanks = QStringLiteral("    ");
    QStringList pieces;
    // With textEqualToText the joined result is "function textEqualToText(arg1 : String, arg2 :
    // String) : Boolean{    return arg1 == arg2;    }    textEqualToText(arg1, arg2);". As
    // everything ends up on one line, a "//" comment in a body would swallow the rest of the
    // script.
    pieces << QStringLiteral("function ") + function + QLatin1Char('(') + parameters + QStringLiteral(") : Boolean{");
    pieces << body;
    pieces << QStringLiteral("}");
    pieces << function + QLatin1Char('(') + callArguments + QStringLiteral(");");
    return pieces.join(blanks);
}

QString textScript(const QString &function, const QString &body)
{
    return comparisonScript(function, QStringLiteral("arg1 : String, arg2 : String"), {body},
                            QStringLiteral("arg1, arg2"));
}

// Differs from textScript in the declared type of arg2: the bodies call exactMatch on it, so it
// has to be a RegExp object and not text.
QString regExpScript(const QString &function, const QString &body)
{
    return comparisonScript(function, QStringLiteral("arg1 : String, arg2 : RegExp"), {body},
                            QStringLiteral("arg1, arg2"));
}

// Takes no arg2, so a Boolean item's comparison value plays no part in its result.
QString booleanScript(const QString &function, const QString &body)
{
    return comparisonScript(function, QStringLiteral("arg1 : Boolean"), {body}, QStringLiteral("arg1"));
}

QString numberScript(const QString &function, const QString &comparison)
{
    return comparisonScript(function, QStringLiteral("arg1 : Number, arg2 : Number"),
                            {QStringLiteral("return arg1 ") + comparison + QStringLiteral(" arg2;")},
                            QStringLiteral("arg1, arg2"));
}

QString dateScript(const QString &function, const QString &comparison)
{
    return comparisonScript(function, QStringLiteral("arg1 : Number, arg2 : String"),
                            {QStringLiteral("var arg2Num = Job.parseDate(arg2);"),
                             QStringLiteral("return arg1 ") + comparison + QStringLiteral(" arg2Num;")},
                            QStringLiteral("arg1, arg2"));
}

// The fallback covers a missing attribute only. An attribute that is present but is no decimal
// integer gives 0, because toInt returns 0 on failure.
int readInt(const QDomElement &element, const QString &attribute, int fallback)
{
    if (!element.hasAttribute(attribute))
        return fallback;
    return element.attribute(attribute).toInt(nullptr, 10);
}

} // namespace

// The same operation gives different scripts by type: Equal compares strings for Text, numbers for
// Integer and Rational, and a parsed date for Date. A pair that the type does not offer, such as
// Text with LessThan or anything with None, gives an empty string, which callers must tell apart
// from a script.
QString VariableManager::getScriptForCondition(VariableType type, VariableOperation operation)
{
    using Op = VariableOperation;
    switch (type) {
    case VariableType::Text:
        switch (operation) {
        case Op::Equal:
            return textScript(QStringLiteral("textEqualToText"), QStringLiteral("return arg1 == arg2;"));
        case Op::NotEqual:
            return textScript(QStringLiteral("textNotEqualToText"), QStringLiteral("return arg1 != arg2;"));
        case Op::Contains:
            // Tested against -1, so a hit at position 0 counts as contained.
            return textScript(QStringLiteral("textContainsText"), QStringLiteral("return arg1.find(arg2) != -1;"));
        case Op::DoesNotContain:
            return textScript(QStringLiteral("textDoesNotContainText"),
                              QStringLiteral("return arg1.find(arg2) == -1;"));
        case Op::StartsWith:
            return textScript(QStringLiteral("textStartsWithText"), QStringLiteral("return arg1.startsWith(arg2);"));
        case Op::DoesNotStartWith:
            return textScript(QStringLiteral("textDoesNotStartWithText"),
                              QStringLiteral("return arg1.startsWith(arg2) == false;"));
        case Op::MatchesRegExp:
            return regExpScript(QStringLiteral("textMatchesRegExp"), QStringLiteral("return arg2.exactMatch(arg1);"));
        case Op::DoesNotMatchRegExp:
            return regExpScript(QStringLiteral("textDoesNotMatchRegExp"),
                                QStringLiteral("return arg2.exactMatch(arg1) == false;"));
        default:
            return QString();
        }
    case VariableType::Boolean:
        switch (operation) {
        case Op::IsTrue:
            return booleanScript(QStringLiteral("booleanTrue"), QStringLiteral("return arg1 == true;"));
        case Op::IsFalse:
            return booleanScript(QStringLiteral("booleanFalse"), QStringLiteral("return arg1 == false;"));
        default:
            return QString();
        }
    case VariableType::Integer:
    case VariableType::Rational:
        switch (operation) {
        case Op::Equal:
            return numberScript(QStringLiteral("numberEqualToNumber"), QStringLiteral("=="));
        case Op::NotEqual:
            return numberScript(QStringLiteral("numberNotEqualToNumber"), QStringLiteral("!="));
        case Op::LessThan:
            return numberScript(QStringLiteral("numberLessThanNumber"), QStringLiteral("<"));
        case Op::LessThanOrEqual:
            return numberScript(QStringLiteral("numberLessThanOrEqualNumber"), QStringLiteral("<="));
        case Op::GreaterThan:
            return numberScript(QStringLiteral("numberGreaterThanNumber"), QStringLiteral(">"));
        case Op::GreaterThanOrEqual:
            return numberScript(QStringLiteral("numberGreaterThanOrEqualNumber"), QStringLiteral(">="));
        default:
            return QString();
        }
    case VariableType::Date:
        switch (operation) {
        case Op::Equal:
            return dateScript(QStringLiteral("dateEqualToDate"), QStringLiteral("=="));
        case Op::NotEqual:
            return dateScript(QStringLiteral("dateNotEqualToDate"), QStringLiteral("!="));
        case Op::EarlierThan:
            return dateScript(QStringLiteral("dateEarlierThanDate"), QStringLiteral("<"));
        case Op::EarlierThanOrSame:
            return dateScript(QStringLiteral("dateEarlierThanOrSameDate"), QStringLiteral("<="));
        case Op::LaterThan:
            return dateScript(QStringLiteral("dateLaterThanDate"), QStringLiteral(">"));
        case Op::LaterThanOrSame:
            return dateScript(QStringLiteral("dateLaterThanOrSameDate"), QStringLiteral(">="));
        default:
            return QString();
        }
    }
    // Reached for a type outside the cases above, which can happen because getConditionFromXML
    // casts whatever number the XML holds.
    return QString();
}

// For A AND B OR C this writes items with ids 1 to 3 and operators numbered 1 and 2 with the
// values 0 and 1. Both lists are written even when empty, and the reader needs the items element
// to be there.
QString VariableManager::getXMLfromCondition(const Condition &condition)
{
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::VC_CONDITION);
    root.setAttribute(XMLKey::VC_PRECEDENCE, int(condition.precedence));
    document.appendChild(root);
    QDomElement items = document.createElement(XMLKey::VC_ITEMS);
    root.appendChild(items);
    QDomElement operators = document.createElement(XMLKey::VC_OPERATORS);
    root.appendChild(operators);

    int id = 1;
    for (const ConditionItem &item : condition.items) {
        QDomElement element = document.createElement(XMLKey::VC_CONDITIONITEMS);
        element.setAttribute(XMLKey::VC_CONDITIONID, id++);
        element.setAttribute(XMLKey::VC_VAROPERATION, int(item.operation));
        element.setAttribute(XMLKey::VC_COMPARISONVALUE, item.comparisonValue);
        element.setAttribute(XMLKey::VC_VARTYPE, int(item.type));
        // The variable has to stay the item's first child, since getConditionFromXML looks for it
        // in that place alone.
        QDomElement variable = document.createElement(XMLKey::VC_VARIABLE);
        variable.setAttribute(XMLKey::VC_NAME, item.variable.name);
        for (const Argument &argument : item.variable.arguments) {
            QDomElement argItem = document.createElement(XMLKey::VC_ARGITEM);
            argItem.setAttribute(XMLKey::VC_NAME, argument.name);
            argItem.setAttribute(XMLKey::VC_VALUE, argument.value);
            variable.appendChild(argItem);
        }
        element.appendChild(variable);
        items.appendChild(element);
    }

    int number = 1;
    for (const VariableOperator op : condition.operators) {
        QDomElement element = document.createElement(XMLKey::VC_OPERATIONITEM);
        element.setAttribute(XMLKey::VC_OPERATIONNUM, number++);
        element.setAttribute(XMLKey::VC_VALUE, int(op));
        operators.appendChild(element);
    }
    return document.toString(1);
}

// Appends to the lists `condition` already holds, so pass a fresh one to get just what the XML
// contains. False means either that the XML has no usable structure or that an item lacks a needed
// comparison value; in the second case the condition is still filled in completely.
bool VariableManager::getConditionFromXML(const QString &xml, Condition &condition)
{
    QDomDocument document;
    if (!document.setContent(xml, true))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::VC_CONDITION)
        return false;
    // Without the attribute the caller's precedence stays, which is And in a new Condition.
    if (root.hasAttribute(XMLKey::VC_PRECEDENCE))
        condition.precedence = VariableOperator(readInt(root, XMLKey::VC_PRECEDENCE, 0));

    const QDomElement items = root.firstChildElement(XMLKey::VC_ITEMS);
    if (items.isNull())
        return false;

    bool complete = true;
    // Child elements are taken as items whatever their tag, in document order; the ids are not
    // read.
    for (QDomElement element = items.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        ConditionItem item;
        item.operation = VariableOperation(readInt(element, XMLKey::VC_VAROPERATION, 0));
        item.type = VariableType(readInt(element, XMLKey::VC_VARTYPE, int(VariableType::Text)));
        if (element.hasAttribute(XMLKey::VC_COMPARISONVALUE))
            item.comparisonValue = element.attribute(XMLKey::VC_COMPARISONVALUE);
        // Text may be compared with an empty string and Boolean uses no comparison value, but the
        // other types need one. The item is still appended below, so that operator i keeps joining
        // items i and i + 1.
        if (item.type != VariableType::Text && item.type != VariableType::Boolean && item.comparisonValue.isEmpty())
            complete = false;

        // Parsing drops text nodes made only of whitespace, so the indentation from toString(1)
        // does not come before the variable. If the first child is something else, the item keeps
        // an empty variable.
        const QDomNode first = element.firstChild();
        if (first.isElement() && first.toElement().tagName() == XMLKey::VC_VARIABLE) {
            const QDomElement variable = first.toElement();
            if (variable.hasAttribute(XMLKey::VC_NAME))
                item.variable.name = variable.attribute(XMLKey::VC_NAME);
            for (QDomElement argItem = variable.firstChildElement(); !argItem.isNull();
                 argItem = argItem.nextSiblingElement()) {
                Argument argument;
                argument.name = argItem.attribute(XMLKey::VC_NAME);
                argument.value = argItem.attribute(XMLKey::VC_VALUE);
                // An argument without a name is dropped, while one with a name and an empty value
                // is kept.
                if (!argument.name.isEmpty())
                    item.variable.arguments.append(argument);
            }
        }
        condition.items.append(item);
    }

    const QDomElement operators = root.firstChildElement(XMLKey::VC_OPERATORS);
    // A missing operators element gives a null element here, so the loop does not run and no
    // operators are added; that alone does not make the result false.
    for (QDomElement element = operators.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        if (element.hasAttribute(XMLKey::VC_VALUE))
            condition.operators.append(VariableOperator(readInt(element, XMLKey::VC_VALUE, 0)));
    }
    return complete;
}

} // namespace DVCore
