/*
 * Builds the script for a variable reference, shapes a result value into the text the reference
 * asks for, and converts text into typed values for script comparisons. A reference's arguments
 * are used twice: getScriptForVariable declares them as script variables, and formatResult applies
 * modifiers such as Case, Index or Precision to the value. Mistakes in a reference are reported
 * through the error list, while values that cannot be read as their type are at most logged and
 * give an empty or default result. The functions work on their parameters, except that the script
 * builder fetches libraries from the shared manager.
 */
#include "core/environment/logging.h"
#include "core/flow/variablemanager.h"
#include "core/flow/variablemessages_p.h"
#include "core/flow/xmpconvert_p.h"
#include "core/metadata/metadatamanager.h"
#include <QRegExp>
#include <QStringList>
#include <cmath>
#include <limits>

namespace DVCore {

namespace {

const QString s_defaultDateFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");

// The value as a double-quoted script string literal. Quotes, backslashes
// and line terminators are escaped, so whatever a reference's argument
// holds it stays one string value and never becomes script code; other
// values are written as they are.
QString scriptStringLiteral(const QString &value)
{
    // The literal includes its own quotes, so a caller adds none: the value a"b becomes "a\"b".
    // The reserved size covers the text and both quotes, and escapes may make it grow.
    QString literal;
    literal.reserve(value.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'"':
            literal += QLatin1String("\\\"");
            break;
        case u'\\':
            literal += QLatin1String("\\\\");
            break;
        case u'\n':
            literal += QLatin1String("\\n");
            break;
        case u'\r':
            literal += QLatin1String("\\r");
            break;
        // Line and paragraph separators count as line ends in older ECMAScript, where a raw one
        // would break the string literal.
        case 0x2028:
            literal += QLatin1String("\\u2028");
            break;
        case 0x2029:
            literal += QLatin1String("\\u2029");
            break;
        default:
            literal += c;
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

// Argument names become script variable names, so only plain identifiers
// are accepted.
bool isScriptIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
        const bool digit = c >= u'0' && c <= u'9';
        // A digit is accepted from the second character on: "a1" passes, "1a" does not.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

// The slots p12 to p16 carry the values for the message text, and each helper fills them in its
// own way. Here the argument, value and variable go to p14, p15 and p16, whereas outOfRange puts
// the value in p14 and the variable in p15. A message must therefore be paired with the helper
// that fits its slots.
VariableError invalidValue(const QString &argument, const QString &value, const Variable &variable)
{
    VariableError error;
    error.message = VariableMessages::invalidArgumentValue();
    error.p14 = argument;
    error.p15 = value;
    error.p16 = variable.name;
    return error;
}

// Leaves p15 unset, as there is no value to show, and keeps the variable in p16 as invalidValue
// does.
VariableError emptyValue(const QString &argument, const Variable &variable)
{
    VariableError error;
    error.message = VariableMessages::emptyArgumentValue();
    error.p14 = argument;
    error.p16 = variable.name;
    return error;
}

VariableError outOfRange(const QString &message, const QString &value, const Variable &variable)
{
    VariableError error;
    error.message = message;
    error.p14 = value;
    error.p15 = variable.name;
    return error;
}

// A decimal whole number of at least 1 for Segment.
bool readPosition(const QString &text, int &position)
{
    // The text counts from 1 and the result from 0: "3" gives 2. Numbers above the int maximum are
    // refused before the cast, and on failure `position` keeps the value the caller gave it.
    bool ok = false;
    const uint number = text.toUInt(&ok, 10);
    if (!ok || number < 1 || number > uint(std::numeric_limits<int>::max()))
        return false;
    position = int(number) - 1;
    return true;
}

double clampToInfinity(double value)
{
    if (value > std::numeric_limits<double>::max())
        return std::numeric_limits<double>::infinity();
    if (value < -std::numeric_limits<double>::max())
        return -std::numeric_limits<double>::infinity();
    return value;
}

// "inf", "infinity" and their negatives, letter case ignored.
bool readInfinity(const QString &text, double &value)
{
    // `value` is written only on a match, so a caller can go on to a numeric conversion after
    // false.
    const QString lower = text.toLower();
    if (lower == QLatin1String("inf") || lower == QLatin1String("infinity")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity")) {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// Joins the two conversion steps, text to XMP date and XMP date to QDateTime. When the first
// fails, `dateTime` is left untouched and `error` is there for the caller's log line.
bool readXmpDate(const QString &text, QDateTime &dateTime, QString &error)
{
    XmpConvert::DateTimeValue value;
    if (!XmpConvert::toDate(text, value, error))
        return false;
    dateTime = XmpConvert::toDateTime(value);
    return true;
}

} // namespace

// The parts are joined in the order the script needs them: given arguments, omitted arguments,
// libraries, then the definition's own script. An error stops the build and returns an empty
// string, with one entry appended to `errors`; earlier entries stay in the list.
QString VariableManager::getScriptForVariable(const Variable &variable, const VariableDefinition &definition,
                                              QList<VariableError> &errors)
{
    QString script;
    for (const Argument &argument : variable.arguments) {
        // The name is written into the script unquoted, so it is checked before anything is added.
        // The value needs no such check because it goes through scriptStringLiteral.
        if (!isScriptIdentifier(argument.name)) {
            VariableError error;
            error.message = VariableMessages::incorrectSyntax();
            error.p12 = variable.name;
            errors.append(error);
            return QString();
        }
        // Script variables have lower-case names: an argument Index with the value 2 becomes var
        // index = "2"; and so reaches the script as a string, not a number.
        script += QLatin1String("var ") + argument.name.toLower();
        if (argument.name == QLatin1String("Case"))
            script += QLatin1Char('_'); // "case" is a script keyword
        script += QLatin1String(" = ") + scriptStringLiteral(argument.value) + QLatin1String(";\n");
    }
    script += QLatin1Char('\n');
    // Arguments the reference leaves out are declared as null, so the definition's script can test
    // them without hitting an undeclared name.
    for (const QString &optional : definition.arguments) {
        if (!variable.findArgument(optional))
            script += QLatin1String("var ") + optional.toLower() + QLatin1String(" = null;\n");
    }
    script += QLatin1Char('\n');
    const VariableManager *manager = instance();
    for (const QString &libraryName : definition.libraries) {
        LibraryDefinition library;
        // A missing library ends the build here, since the script would otherwise fail later on
        // the functions it expects.
        if (!manager->getLibraryDefinition(libraryName, library)) {
            VariableError error;
            error.message = VariableMessages::libraryMissing();
            error.p14 = libraryName;
            error.p15 = variable.name;
            errors.append(error);
            return QString();
        }
        // The line break keeps a library that ends in a line comment from swallowing the code that
        // follows.
        script += library.script + QLatin1Char('\n');
    }
    script += definition.script;
    return script;
}

// Applies the modifiers in a fixed order, whatever their order in the reference: Space, Case,
// After, Before, Segment, Search. Each works on what the one before it left. With Space=trim,
// After=_ and Before=. the text " job_123.pdf " becomes "job_123.pdf", then "123.pdf", then "123".
// The work is done on a copy, so on false `text` is unchanged and `errors` has one more entry.
bool VariableManager::formatTextVariable(QString &text, const Variable &variable, QList<VariableError> &errors)
{
    QString result = text;

    const QString space = QStringLiteral("Space");
    if (variable.findArgument(space)) {
        const QString value = variable.getArgValue(space);
        // "trim" strips the ends only, while "norm" also reduces inner runs of whitespace to one
        // space: " a  b " gives "a  b" or "a b".
        if (value == QLatin1String("trim")) {
            result = result.trimmed();
        } else if (value == QLatin1String("norm")) {
            result = result.simplified();
        } else {
            errors.append(invalidValue(space, value, variable));
            return false;
        }
    }

    const QString caseName = QStringLiteral("Case");
    if (variable.findArgument(caseName)) {
        const QString value = variable.getArgValue(caseName);
        if (value == QLatin1String("upper")) {
            result = result.toUpper();
        } else if (value == QLatin1String("lower")) {
            result = result.toLower();
        } else if (value == QLatin1String("first") && !result.isEmpty()) {
            result = result.toLower();
            result[0] = result.at(0).toUpper();
        } else if (value == QLatin1String("word") && !result.isEmpty()) {
            result = result.toLower();
            // A letter is raised when the character before it is not a letter, so digits and
            // punctuation start a new word as well: "PROOF-a 2nd" becomes "Proof-A 2Nd".
            for (int i = 0; i < result.size(); ++i) {
                if (i == 0 || (!result.at(i - 1).isLetter() && result.at(i).isLetter()))
                    result[i] = result.at(i).toUpper();
            }
        } else {
            errors.append(invalidValue(caseName, value, variable));
            return false;
        }
    }

    const QString after = QStringLiteral("After");
    if (variable.findArgument(after)) {
        const QString value = variable.getArgValue(after);
        // An empty marker would match at any position and cut the text arbitrarily, so it is an
        // error, here and for Before.
        if (value.isEmpty()) {
            errors.append(emptyValue(after, variable));
            return false;
        }
        // The last occurrence counts: "a_b_c" with After=_ gives "c". A marker that is not found
        // gives an empty text, not the unchanged one.
        const int found = result.lastIndexOf(value);
        result = found >= 0 ? result.mid(found + value.size()) : QString();
    }

    const QString before = QStringLiteral("Before");
    if (variable.findArgument(before)) {
        const QString value = variable.getArgValue(before);
        if (value.isEmpty()) {
            errors.append(emptyValue(before, variable));
            return false;
        }
        // Before takes the first occurrence, in the text After has already cut: "a_b.c_d.e" with
        // After=_ and Before=. becomes "d.e" and then "d".
        const int found = result.indexOf(value);
        result = found >= 0 ? result.left(found) : QString();
    }

    const QString segment = QStringLiteral("Segment");
    if (variable.findArgument(segment)) {
        const QString value = variable.getArgValue(segment);
        // The comma is looked for first and the hyphen only when there is none, so "2,4" and "2-4"
        // mean the same. A value with neither is an error, even a single number.
        int separator = value.indexOf(QLatin1Char(','));
        if (separator < 0)
            separator = value.indexOf(QLatin1Char('-'));
        if (separator < 0) {
            errors.append(invalidValue(segment, value, variable));
            return false;
        }
        const QString left = value.left(separator);
        const QString right = value.mid(separator + 1);
        int start = 0;
        int end = -1; // open
        // Either side may be empty and then keeps its default: the start of the text on the left,
        // an open end on the right.
        if ((!left.isEmpty() && !readPosition(left, start)) || (!right.isEmpty() && !readPosition(right, end))) {
            errors.append(invalidValue(segment, value, variable));
            return false;
        }
        // The open end is handled first because `end` is still -1 then and would fail the
        // comparison below. On "ABCDE", "3-" gives "CDE" and "-2" gives "AB".
        if (right.isEmpty()) {
            result = result.mid(start);
        } else if (end < start) {
            errors.append(invalidValue(segment, value, variable));
            return false;
        } else {
            // Both ends are included, hence the + 1: "2-4" gives start 1 and end 3, so three
            // characters are taken and "ABCDE" becomes "BCD". An end past the text is cut off by
            // mid().
            result = result.mid(start, end - start + 1);
        }
    }

    const QString search = QStringLiteral("Search");
    if (variable.findArgument(search)) {
        const QString value = variable.getArgValue(search);
        if (value.isEmpty()) {
            errors.append(invalidValue(search, QString(), variable));
            return false;
        }
        // The result is the whole first match, not a captured group: "[0-9]+" on "Job12_34" gives
        // "12". Without a match the text becomes empty.
        QRegExp expression(value, Qt::CaseSensitive, QRegExp::RegExp);
        result = expression.indexIn(result) >= 0 ? expression.cap(0) : QString();
    }

    text = result;
    return true;
}

// Starts with a fresh error list, unlike the two functions above, which append. An empty return
// value may be a proper result, so a caller has to look at `errors` to recognise a wrong
// reference. Values that cannot be read as the definition's type also give an empty text, but add
// nothing to that list.
QString VariableManager::formatResult(const QVariant &value, const Variable &variable,
                                      const VariableDefinition &definition, QList<VariableError> &errors)
{
    errors.clear();
    const QString place = QStringLiteral("VariableManager::formatResult");

    const int typeId = value.typeId();
    if (typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList) {
        // Lists are handled as text whatever the definition's type. The text modifiers run on each
        // item before one is picked or all are joined, and the first item that fails ends the
        // call.
        QStringList items = value.toStringList();
        for (QString &item : items) {
            if (!formatTextVariable(item, variable, errors))
                return QString();
        }
        // An empty list ends here, before Index is read, so no index is reported as out of range
        // for it.
        if (items.isEmpty())
            return QString();
        const QString index = QStringLiteral("Index");
        const QString separator = QStringLiteral("Separator");
        const QString prefix = QStringLiteral("Prefix");
        const QString suffix = QStringLiteral("Suffix");
        // The list arguments exclude each other in this order: Index, then Separator, then Prefix
        // and Suffix. If several are given, the first of them decides and the others are ignored.
        if (variable.findArgument(index)) {
            const QString text = variable.getArgValue(index);
            bool ok = false;
            const uint position = text.toUInt(&ok, 10);
            if (!ok) {
                errors.append(invalidValue(index, text, variable));
                return QString();
            }
            // Index counts from 1: with three items, 1 to 3 are valid, and 0 or 4 is an error. The
            // check also keeps the cast and the access below within the list.
            if (position == 0 || position > uint(items.size())) {
                errors.append(outOfRange(VariableMessages::indexOutOfRange(), text, variable));
                return QString();
            }
            return items.at(int(position) - 1);
        }
        if (variable.findArgument(separator))
            return items.join(variable.getArgValue(separator));
        if (variable.findArgument(prefix) || variable.findArgument(suffix)) {
            const QString before = variable.getArgValue(prefix);
            const QString after = variable.getArgValue(suffix);
            QString result;
            // Each item gets its own line, the last one included: "a" and "b" with Prefix=< and
            // Suffix=> give "<a>", a line break, "<b>" and another line break.
            for (const QString &item : items)
                result += before + item + after + QLatin1Char('\n');
            return result;
        }
        return items.join(QLatin1Char(';'));
    }

    if (!value.isValid() || !value.canConvert<QString>()) {
        VariableError error;
        error.message = VariableMessages::unknownResultType();
        error.p14 = variable.name;
        errors.append(error);
        return QString();
    }

    QString text = value.toString();
    // For a single value, the text modifiers apply to the Text type alone; the other types are
    // brought into their own notation.
    switch (definition.type) {
    case VariableType::Text:
        if (!formatTextVariable(text, variable, errors))
            return QString();
        return text;
    case VariableType::Boolean: {
        if (text.isEmpty())
            return text;
        bool flag = false;
        QString message;
        if (!XmpConvert::toBool(text, flag, message)) {
            log_assert(QStringLiteral("XMP error: ") + message, place);
            return QString();
        }
        return flag ? QStringLiteral("True") : QStringLiteral("False");
    }
    case VariableType::Integer: {
        if (text.isEmpty())
            return text;
        int number = 0;
        QString message;
        if (XmpConvert::toInt(text, number, message))
            return QString::number(number);
        log_debug(QStringLiteral("Can't convert integer using XMP library. Probably it's too long: ") + message,
                  place);
        // Beyond 32 bits: the number as read, signed or unsigned 64-bit.
        bool ok = false;
        // The signed conversion goes first because it also covers negative numbers.
        // 18446744073709551615 is too big for it and is read by the unsigned one; text that
        // neither can read gives an empty result.
        const qlonglong wide = text.toLongLong(&ok, 10);
        if (ok)
            return QString::number(wide);
        const qulonglong unsignedWide = text.toULongLong(&ok, 10);
        return ok ? QString::number(unsignedWide) : QString();
    }
    case VariableType::Rational: {
        const QString precisionName = QStringLiteral("Precision");
        // Without Precision the value is passed on in the notation it came in, with no conversion.
        if (!variable.findArgument(precisionName))
            return text;
        const QString precisionText = variable.getArgValue(precisionName);
        bool ok = false;
        const uint precision = precisionText.toUInt(&ok, 10);
        if (!ok) {
            errors.append(invalidValue(precisionName, precisionText, variable));
            return QString();
        }
        // Precision is checked before the value is looked at, so a wrong one is reported even when
        // the value is empty.
        if (precision < 1 || precision > 15) {
            errors.append(outOfRange(VariableMessages::precisionOutOfRange(), precisionText, variable));
            return QString();
        }
        if (text.isEmpty())
            return QString();
        // The 'f' format writes plain decimals without an exponent and pads with zeros: 0.5 with
        // Precision=2 gives "0.50".
        const double number = MetadataManager::convertRationalToDouble(text, ok);
        return ok ? QString::number(number, 'f', int(precision)) : QString();
    }
    case VariableType::Date: {
        if (text.isEmpty())
            return text;
        QDateTime dateTime;
        QString message;
        if (!readXmpDate(text, dateTime, message)) {
            log_assert(QStringLiteral("XMP error: ") + message, place);
            return QString();
        }
        const QString format = QStringLiteral("Format");
        // A Format argument is passed to QDateTime::toString as it stands, so it follows Qt's
        // format letters.
        return dateTime.toString(variable.findArgument(format) ? variable.getArgValue(format)
                                                               : s_defaultDateFormat);
    }
    }
    // Reached only when the type has no case above, as each case returns by itself.
    return text;
}

// `nullable` decides what an empty or unreadable text becomes. When it is true, the result stays
// an invalid QVariant; otherwise it is the type's neutral value: an empty string, false or 0.
// Unreadable text is thus treated like an empty one, apart from the log entry some types write.
QVariant VariableManager::convertToJSType(const QString &text, VariableType type, bool nullable)
{
    const QString place = QStringLiteral("VariableManager::convertToJSType");
    QVariant result;
    switch (type) {
    case VariableType::Text:
        // The explicit "" makes a string that is empty but not null, which keeps it apart from the
        // missing value of the nullable case.
        if (!text.isEmpty())
            result = text;
        else if (!nullable)
            result = QString(QLatin1String(""));
        break;
    case VariableType::Boolean: {
        if (text.isEmpty()) {
            if (!nullable)
                result = false;
            break;
        }
        bool flag = false;
        QString message;
        if (XmpConvert::toBool(text, flag, message)) {
            result = flag;
        } else {
            log_assert(QStringLiteral("XMP error: ") + message, place);
            if (!nullable)
                result = false;
        }
        break;
    }
    case VariableType::Integer: {
        if (text.isEmpty()) {
            if (!nullable)
                result = 0;
            break;
        }
        double infinity = 0;
        int number = 0;
        QString message;
        // The words for infinity are tried before the number conversion, so they are neither
        // logged as errors nor replaced by 0. Results here are doubles, the form script numbers
        // have.
        if (readInfinity(text, infinity)) {
            result = infinity;
        } else if (XmpConvert::toInt(text, number, message)) {
            result = clampToInfinity(double(number));
        } else {
            log_assert(QStringLiteral("XMP error: ") + message, place);
            if (!nullable)
                result = 0;
        }
        break;
    }
    case VariableType::Rational: {
        if (text.isEmpty()) {
            if (!nullable)
                result = 0.0;
            break;
        }
        double number = 0;
        bool ok = false;
        if (readInfinity(text, number)) {
            result = number;
        } else {
            // A failed conversion is not logged here, unlike for the other types; it just gives
            // the missing value or 0.0.
            number = MetadataManager::convertRationalToDouble(text, ok);
            if (ok)
                result = clampToInfinity(number);
            else if (!nullable)
                result = 0.0;
        }
        break;
    }
    case VariableType::Date: {
        if (text.isEmpty()) {
            if (!nullable)
                result = 0;
            break;
        }
        QDateTime dateTime;
        QString message;
        if (!readXmpDate(text, dateTime, message)) {
            log_assert(QStringLiteral("XMP error: ") + message, place);
            if (!nullable)
                result = 0;
        } else if (nullable) {
            // The two modes give different types: a QDateTime when nullable, else a number of
            // milliseconds. Values from different modes cannot be compared directly.
            result = dateTime;
        } else {
            // Whole seconds as an unsigned 32-bit count, as the script API's
            // Job.parseDate gives the comparison value, so that both sides
            // of a date comparison agree.
            const qint64 seconds = dateTime.toSecsSinceEpoch();
            // Fractions of a second are dropped, so 1970-01-02T00:00:00Z counts 86400 and gives
            // 86400000. Times before 1970 and those above the 32-bit range share the highest
            // count, which ends as 4294967295000.
            const quint32 count = (seconds < 0 || seconds > qint64(0xFFFFFFFFU)) ? 0xFFFFFFFFU : quint32(seconds);
            result = double(count) * 1000.0;
        }
        break;
    }
    default:
        result = text;
    }
    return result;
}

// Unreadable text gives the start of 1970, which is itself a valid date, so the result alone does
// not show the failure; the log entry does.
QDateTime VariableManager::parseDateTime(const QString &text)
{
    QDateTime dateTime;
    QString message;
    if (!readXmpDate(text, dateTime, message)) {
        log_assert(QStringLiteral("XMP error: ") + message, QStringLiteral("VariableManager::parseDateTime"));
        return QDateTime::fromSecsSinceEpoch(0);
    }
    return dateTime;
}

} // namespace DVCore
