#pragma once
#include "scriptapi/vespid_export.h"
#include <QString>

class QSqlField;

// Text and type conversions between scripts and ODBC data sources. Many
// ODBC drivers pass 8-bit text in the database's own encoding through wide
// strings one byte per character; these functions map between that form and
// real text by a codec name. Pure functions: any thread may call them.
namespace Database8 {

// The requested script type of the binary getter: a value of its own beside
// the VariableType values (Text 0, Rational 4, Date 5) the other getters
// ask for.
constexpr int BinaryRequest = 7;

// Text going to the database: unchanged for an empty codec name, "UTF16"
// or "UTF-16" (any case) and names no codec answers to; else the text
// encoded by the codec with each byte made one character (code = byte).
VESPID_EXPORT QString convertTo(const QString &text, const QString &codecName);
// Text coming from the database: unchanged for an empty name; "UTF16" and
// "UTF-16" cut it at its first character of code 0; "UTF32" and "UTF-32"
// read its 16-bit units in pairs (low half first) as code points, dropping
// an odd last unit; any other name takes each character as one byte
// ("?" above 255) and decodes the bytes by the codec, or as Latin-1 when no
// codec answers to the name.
VESPID_EXPORT QString convertFrom(const QString &text, const QString &codecName);

// The kind of a column: "INTEGER", "REAL", "STRING", "BINARY", "DATETIME"
// or "UNKNOWN" (Bool, any other type and invalid fields).
VESPID_EXPORT QString columnKind(const QSqlField &field);
// Whether a column of the kind (compared ignoring case) can be given as the
// requested type (a VariableType value or BinaryRequest).
VESPID_EXPORT bool CanBeConverted(const QString &kind, int requestedType);

// The text with the values of "PWD" and "Password" keys (any case) of an
// ODBC connection string replaced by "***", braced values included, so it
// can be logged.
VESPID_EXPORT QString maskedConnectionText(const QString &text);

} // namespace Database8
