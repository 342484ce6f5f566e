/*
 * Walks a property text once, character by character, with a state machine that separates plain
 * text from bracketed references. readNext() slides a window of previous, current and next
 * character; parse() decides on the current one and looks at its neighbours where brackets or
 * quotes need it. Finished pieces go into parallel lists, with a text part before, between and
 * after the references, so a complete parse has one part more than it has references. A failing
 * step records its error through fail() and leaves the lists only partly filled.
 */
#include "core/flow/textpropertyparser.h"
#include "core/flow/variablemessages_p.h"
#include <QChar>

namespace DVCore {

namespace {

enum class State {
    InText,
    AfterBracket,
    InName,
    BeforeArgName,
    InArgName,
    AfterEquals,
    AfterQuote,
    InValue,
    AfterValue,
};

constexpr char16_t s_open = u'[';
constexpr char16_t s_close = u']';
constexpr char16_t s_colon = u':';
constexpr char16_t s_comma = u',';
constexpr char16_t s_equals = u'=';
constexpr char16_t s_apostrophe = u'\'';
constexpr char16_t s_doubleQuote = u'"';

bool isSpace(char16_t c)
{
    return QChar(c).isSpace();
}

bool isQuote(char16_t c)
{
    return c == s_apostrophe || c == s_doubleQuote;
}

} // namespace

TextPropertyParser::TextPropertyParser(const QString &text)
    : m_text(text)
{
    // Only the look-ahead is filled here; the first readNext() moves it to m_current, so a read
    // has to come before m_current is used.
    m_next = m_text.isEmpty() ? char16_t(0) : m_text.at(0).unicode();
}

bool TextPropertyParser::readNext()
{
    ++m_position;
    m_previous = m_current;
    m_current = m_next;
    m_next = m_position < m_text.size() ? m_text.at(m_position).unicode() : char16_t(0);
    return m_current != 0;
}

// Returns false so that a caller can record the error and leave parse() in one statement. p12
// carries the variable name for syntax errors in its arguments and stays null for the other
// errors.
bool TextPropertyParser::fail(const QString &message, const QString &p12)
{
    VariableError error;
    error.message = message;
    error.p12 = p12;
    m_errors.append(error);
    return false;
}

bool TextPropertyParser::parse()
{
    if (m_text.isEmpty()) {
        m_textParts.append(QString());
        return true;
    }

    State state = State::InText;
    QString current;       // the text part, name or value being read
    QString referenceText; // the reference as written, brackets included
    Variable variable;
    Argument argument;
    char16_t quote = 0;

    // Runs on the closing bracket, which the loop has already added to referenceText. Clearing the
    // four locals keeps the pieces of one reference out of the next.
    const auto completeReference = [&]() {
        m_variables.append(variable);
        m_variableTexts.append(referenceText);
        current.clear();
        referenceText.clear();
        argument.clear();
        variable.clear();
    };

    while (readNext()) {
        const char16_t c = m_current;
        // The state here is still the one left by the previous character. The closing bracket is
        // therefore included, while the opening one is met in InText and has to be put in there by
        // hand.
        if (state != State::InText)
            referenceText.append(QChar(c));

        switch (state) {
        case State::InText:
            if (c == s_open && m_previous == s_open) {
                // The third "[" of "[[[": dropped.
            } else if (c == s_open && m_next == s_open) {
                // Consuming the second bracket here makes it m_previous in the next round, so
                // further brackets are dropped too: "a[[[[b" gives "a[b".
                current.append(QChar(s_open));
                readNext();
            } else if (c == s_open) {
                // Stored even when empty: "[A][B]" ends with three empty parts around two
                // references.
                m_textParts.append(current);
                current.clear();
                referenceText = QString(QChar(s_open));
                state = State::AfterBracket;
            } else {
                current.append(QChar(c));
            }
            break;
        case State::AfterBracket:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            if (c == s_colon || c == s_close)
                return fail(VariableMessages::emptyVariableName());
            current = QString(QChar(c));
            state = State::InName;
            break;
        case State::InName:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            if (c == s_colon) {
                variable.name = current;
                current.clear();
                state = State::BeforeArgName;
            } else if (c == s_close) {
                variable.name = current;
                completeReference();
                state = State::InText;
            } else {
                current.append(QChar(c));
            }
            break;
        case State::BeforeArgName:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            // Also catches a missing argument, as in "[A:]" or after the last comma of
            // "[A:K='x',]".
            if (c == s_equals || isQuote(c) || c == s_comma || c == s_close)
                return fail(VariableMessages::incorrectSyntax(), variable.name);
            current = QString(QChar(c));
            state = State::InArgName;
            break;
        case State::InArgName:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            if (c == s_equals) {
                argument.name = current;
                current.clear();
                state = State::AfterEquals;
            } else if (isQuote(c) || c == s_comma || c == s_close) {
                return fail(VariableMessages::incorrectSyntax(), variable.name);
            } else {
                current.append(QChar(c));
            }
            break;
        case State::AfterEquals:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            if (!isQuote(c))
                return fail(VariableMessages::incorrectSyntax(), variable.name);
            quote = c;
            current.clear();
            state = State::AfterQuote;
            break;
        case State::AfterQuote:
            if (c == quote) {
                argument.value = QStringLiteral(""); // empty, not absent
                variable.arguments.append(argument);
                argument.clear();
                state = State::AfterValue;
            } else {
                current = QString(QChar(c));
                state = State::InValue;
            }
            break;
        case State::InValue: {
            const char16_t other = quote == s_apostrophe ? s_doubleQuote : s_apostrophe;
            // The enclosing quote character is content when the other kind stands on both sides of
            // it: in K='a"'"b' the middle apostrophe is kept and the value is a"'"b. Spaces,
            // commas and brackets are plain content here as well.
            if (c != quote || (m_previous == other && m_next == other)) {
                current.append(QChar(c));
            } else {
                argument.value = current;
                current.clear();
                variable.arguments.append(argument);
                argument.clear();
                state = State::AfterValue;
            }
            break;
        }
        case State::AfterValue:
            if (isSpace(c))
                return fail(VariableMessages::spacesNotAllowed());
            if (c == s_comma) {
                current.clear();
                argument.clear();
                state = State::BeforeArgName;
            } else if (c == s_close) {
                completeReference();
                state = State::InText;
            } else {
                return fail(VariableMessages::incorrectSyntax(), variable.name);
            }
            break;
        }
    }

    if (state != State::InText)
        return fail(VariableMessages::unclosedDelimiter());
    // The tail after the last reference is added even when empty, which gives the list its one
    // extra part.
    m_textParts.append(current);
    if (m_textParts.size() != m_variableTexts.size() + 1 || m_variableTexts.size() != m_variables.size())
        return fail(VariableMessages::unknownParseError());
    return true;
}

} // namespace DVCore
