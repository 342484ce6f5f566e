#pragma once
#include <QString>

namespace DVCore {

// The English texts of the variable reference language's errors; the
// placeholders "%11".."%16" are filled when an error is rendered.
namespace VariableMessages {

inline QString unclosedDelimiter()
{
    return QStringLiteral("Encountered opening variable delimiter '[' without closing delimiter ']' in property %11");
}
inline QString unknownParseError()
{
    return QStringLiteral("Unknown parse error in property %11");
}
inline QString spacesNotAllowed()
{
    return QStringLiteral("Spaces are not allowed in variable definition in property %11");
}
inline QString emptyVariableName()
{
    return QStringLiteral("Empty variable name in property %11");
}
inline QString incorrectSyntax()
{
    return QStringLiteral("Variable %12 has incorrect syntax in property %11");
}
inline QString parsedTextPropertyMissing()
{
    return QStringLiteral("Failed to find parsed text property '%14'");
}
inline QString unknownVariableParseError()
{
    return QStringLiteral("Unknown parse error in variable %14 in property %11");
}
inline QString libraryMissing()
{
    return QStringLiteral("Failed to find library definition %14 for variable %15 in property %11");
}
inline QString invalidArgumentValue()
{
    return QStringLiteral("Invalid argument %14 value '%15' for variable %16 in property %11");
}
inline QString emptyArgumentValue()
{
    return QStringLiteral("Empty argument %14 value for variable %16 in property %11");
}
inline QString indexOutOfRange()
{
    return QStringLiteral("Index %14 in variable %15 is out of range in property %11");
}
inline QString precisionOutOfRange()
{
    return QStringLiteral("Precision %14 in variable %15 is out of range in property %11");
}
inline QString unknownResultType()
{
    return QStringLiteral("Unknown result type in variable %14 in property %11");
}

} // namespace VariableMessages
} // namespace DVCore
