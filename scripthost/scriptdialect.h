#pragma once
#include "scripthost/quarro_export.h"
#include <QString>

// The script language of script packages, properties and variables: the
// JavaScript of the old interpreter. It adds type annotations
// (`function f(a : Number) : String`, `var x : String`) and built-ins that
// today's JavaScript lacks (String.find, RegExp.exactMatch, ...). Any thread.
namespace ScriptDialect {

// The source as today's JavaScript: type annotations removed, everything
// else (strings, regular expressions, comments, object literals, ternaries,
// labels) unchanged and every line on its line number.
QUARRO_EXPORT QString translate(const QString &source);

// A script that adds the old built-ins to a fresh engine's global objects
// (not enumerable); evaluated once per engine.
QUARRO_EXPORT const QString &builtins();

} // namespace ScriptDialect
