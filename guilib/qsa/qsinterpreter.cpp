/*
 * Checks, keeps and runs script texts on top of a wrapped ScriptInterpreter and lists the
 * functions they declare. Syntax checks and function lists translate the source with ScriptDialect
 * and then pass it to scan, a character-level reader that counts brackets while stepping over
 * comments, strings and regular expressions. Errors from checkSyntax and evaluate meet in
 * reportError, which keeps the last one; both methods clear it when they start. A project adds a
 * script to its interpreter only after checkSyntax has accepted it.
 */
#include "guilib/qsa/qsinterpreter.h"
#include "scripthost/scriptdialect.h"
#include "scripthost/scriptinterpreter.h"
#include <QJSEngine>

namespace {

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isIdentifierPart(QChar c)
{
    return isIdentifierStart(c) || c.isDigit();
}

// Whether a "/" after `previous` (the last significant character) starts
// a regular expression rather than a division.
bool regexCanStart(QChar previous)
{
    // In "a = /x/" the slash follows "=" and starts an expression; in "a / b" it follows a word
    // and divides. A null character means that nothing significant came before, as at the start of
    // the text.
    return previous.isNull() || QStringLiteral("(,=:[!&|?{};+-*%<>~^").contains(previous);
}

} // namespace

QSInterpreter::QSInterpreter(QObject *parent)
    : QObject(parent), m_pInterpreter(std::make_unique<ScriptInterpreter>())
{
}

QSInterpreter::~QSInterpreter() = default;

void QSInterpreter::reportError(const QString &message, int line)
{
    m_errorMessage = message;
    m_errorLine = line;
    // The message and line are kept in every mode; only the signal depends on it.
    if (m_errorMode == Notify)
        emit error(message, line);
}

bool QSInterpreter::checkSyntax(const QString &code)
{
    m_errorMessage.clear();
    m_errorLine = 0;
    // Building a function from the text parses it without running it; a
    // text that closes brackets it never opened could close the built
    // function's own and run, so it is refused first.
    const QString translated = ScriptDialect::translate(code);
    // The translated text is scanned because it is what the engine gets. A bracket left open
    // passes this test and is reported by the engine as a syntax error.
    if (!scan(translated, nullptr)) {
        reportError(QStringLiteral("Unbalanced closing bracket"), 0);
        return false;
    }
    QJSEngine *engine = m_pInterpreter->engine();
    QJSValue maker = engine->globalObject().property(QStringLiteral("Function"));
    const QJSValue made = maker.callAsConstructor({QJSValue(translated)});
    if (!made.isError())
        return true;
    // The body sits two lines down in the built function's text.
    const int line = qMax(1, made.property(QStringLiteral("lineNumber")).toInt() - 2);
    reportError(made.property(QStringLiteral("message")).toString(), line);
    return false;
}

void QSInterpreter::addObjectFactory(ScriptObjectFactory *factory)
{
    m_pInterpreter->addObjectFactory(factory);
}

void QSInterpreter::addTransientObject(QObject *object)
{
    if (!object)
        return;
    m_objects.append(object);
    m_pInterpreter->addTransientObject(object);
}

void QSInterpreter::addScript(const QString &name, const QString &code)
{
    Q_UNUSED(name);
    // The script is only stored, for functions() to read; adding it does not run it.
    m_scripts.append(code);
}

QVariant QSInterpreter::evaluate(const QString &code, const QString &name)
{
    m_errorMessage.clear();
    m_errorLine = 0;
    // The connection exists only during this call. Left in place, it would make the next
    // evaluation report each error twice.
    const auto connection = connect(m_pInterpreter.get(), &ScriptInterpreter::error, this,
                                    [this](const QString &message, const QString &, int line) {
                                        reportError(message, line);
                                    });
    const QVariant value = m_pInterpreter->evaluate(code, name);
    disconnect(connection);
    return value;
}

QStringList QSInterpreter::functions(int flags) const
{
    Q_UNUSED(flags);
    QStringList names;
    // Names come in the order the scripts were added, and a name declared in two scripts appears
    // twice.
    for (const QString &code : m_scripts)
        names += topLevelFunctions(code);
    return names;
}

QStringList QSInterpreter::topLevelFunctions(const QString &source)
{
    QStringList names;
    // The result of the scan is ignored: a text with a stray closing bracket still gives the names
    // found before it.
    scan(ScriptDialect::translate(source), &names);
    return names;
}

// Returns false at the first closing bracket that has no opening one, and true at the end of the
// text even if brackets are still open. Function names are collected only when a list is passed.
bool QSInterpreter::scan(const QString &code, QStringList *names)
{
    int depth = 0;
    QChar previous; // the last significant character outside comments
    const int n = int(code.size());
    int i = 0;
    while (i < n) {
        const QChar c = code.at(i);
        const QChar next = i + 1 < n ? code.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            while (i < n && code.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = int(code.indexOf(QStringLiteral("*/"), i + 2));
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')
            || (c == QLatin1Char('/') && regexCanStart(previous))) {
            // A string, template or regular expression: up to its unescaped
            // end (a regular expression's classes may hold a "/").
            bool inClass = false;
            ++i;
            while (i < n) {
                const QChar d = code.at(i);
                if (d == QLatin1Char('\\')) {
                    // The escaped character is skipped unseen, so an escaped quote does not end
                    // the string. A backslash at the very end moves the index past the text, which
                    // the loop conditions allow for.
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('/')) {
                    // A line break ends a regular expression or a quoted string that was not
                    // closed, but not a template. In "/[/]/" the middle slash lies in a class and
                    // does not end the expression.
                    if (d == QLatin1Char('\n'))
                        break;
                    if (d == QLatin1Char('['))
                        inClass = true;
                    else if (d == QLatin1Char(']'))
                        inClass = false;
                    else if (d == QLatin1Char('/') && !inClass)
                        break;
                } else if (d == c || (d == QLatin1Char('\n') && c != QLatin1Char('`'))) {
                    break;
                }
                ++i;
            }
            ++i;
            previous = QLatin1Char('a'); // a value: a following "/" divides
            continue;
        }
        if (c == QLatin1Char('{') || c == QLatin1Char('(') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(')') || c == QLatin1Char(']')) {
            if (depth == 0)
                return false; // closes what it never opened
            --depth;
        } else if (isIdentifierStart(c)) {
            // The word is read whole, so "myfunction" is not taken for the keyword; the tests
            // below also rule out a member such as "a.function".
            const int start = i;
            while (i < n && isIdentifierPart(code.at(i)))
                ++i;
            const QString word = code.mid(start, i - start);
            const bool declaration = depth == 0 && word == QLatin1String("function")
                && (start == 0 || !isIdentifierPart(code.at(start - 1)))
                && previous != QLatin1Char('.');
            if (declaration) {
                // A second index looks ahead for the name, and the main loop then reads that text
                // again as usual. An anonymous function has no name here and adds nothing. In
                // "function f() { function g() {} }" only "f" is listed, as "g" is met at depth 1.
                int j = i;
                while (j < n && code.at(j).isSpace())
                    ++j;
                const int nameStart = j;
                while (j < n && isIdentifierPart(code.at(j)))
                    ++j;
                if (j > nameStart && names)
                    names->append(code.mid(nameStart, j - nameStart));
            }
            previous = QLatin1Char('a');
            continue;
        }
        if (!c.isSpace())
            previous = c;
        ++i;
    }
    return true;
}

// The interpreter is a child object of the project and is deleted with it.
QSProject::QSProject(QObject *parent) : QObject(parent), m_pInterpreter(new QSInterpreter(this))
{
}

QSProject::~QSProject() = default;

bool QSProject::createScript(const QString &name, const QString &code)
{
    // A rejected script leaves the project unchanged; the reason stays in the interpreter's error
    // message and line.
    if (!m_pInterpreter->checkSyntax(code))
        return false;
    m_pInterpreter->addScript(name, code);
    m_names.append(name);
    return true;
}
