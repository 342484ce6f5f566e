#pragma once
#include "core/flow/variabletypes.h"
#include <QList>
#include <QString>

// A "condition with variables": items that each compare one variable with a
// value, joined by AND and OR. The condition editor writes it as XML
// (DVCore::VariableManager::getXMLfromCondition), the variable evaluator
// reads it back and runs one comparison script per item
// (DVCore::VariableManager::getScriptForCondition). Plain copyable values.

// How two items are joined. Stored as a number in condition XML.
enum class VariableOperator : int {
    And = 0,
    Or = 1,
};

// The comparison of one item. Stored as a number in condition XML; the
// variable types that offer each are listed with the comparison scripts.
enum class VariableOperation : int {
    None = 0, // not a comparison: the item is false
    Equal = 1,
    NotEqual = 2,
    Contains = 3,
    DoesNotContain = 4,
    StartsWith = 5,
    DoesNotStartWith = 6,
    MatchesRegExp = 7,
    DoesNotMatchRegExp = 8,
    IsTrue = 9,
    IsFalse = 10,
    LessThan = 11,
    LessThanOrEqual = 12,
    GreaterThan = 13,
    GreaterThanOrEqual = 14,
    EarlierThan = 15,
    EarlierThanOrSame = 16,
    LaterThan = 17,
    LaterThanOrSame = 18,
};

// One comparison: the variable (with its arguments), the operation, the
// value compared with and the type under which the variable's value is
// compared.
struct ConditionItem
{
    Variable variable;
    VariableOperation operation = VariableOperation::None;
    QString comparisonValue;
    VariableType type = VariableType::Text;
};

// Operator i joins item i and item i + 1. The precedence names the operator
// that binds first: Or gives (A OR B) AND C, And gives A OR (B AND C).
struct Condition
{
    QList<ConditionItem> items;
    QList<VariableOperator> operators;
    VariableOperator precedence = VariableOperator::And;
};
