/*
 * Turns scripts with type annotations into plain JavaScript and supplies a script that adds string
 * and regular expression methods. translate() cuts the source into tokens that hold positions,
 * walks them once without the comments to collect the ranges that are annotations, and copies the
 * source without those ranges. The walk keeps a stack of open brackets and a stack of open
 * declarations, which tell the colon before a type from one in an object literal, a label or a
 * conditional expression. Neither stage reports errors; text that fits no known pattern passes
 * through for the engine to judge.
 */
#include "scripthost/scriptdialect.h"
#include <QList>
#include <QStringView>
#include <QVector>

namespace {

// ---------------------------------------------------------------------------
// Tokens of a script. Only what the annotation remover needs is told apart;
// every token keeps its place in the source so that the text around removed
// annotations is copied unchanged.

enum class DialectTokenKind {
    Identifier, // names and keywords
    Number,
    String,
    Template,   // a piece of a template literal (see the flags)
    RegExp,
    Punctuator,
    Comment,
};

// A half-open range [start, end) of the source; the text itself is not copied. A template literal
// becomes several tokens: `a${b}c` gives "`a${" (opensExpression), the identifier b, and "}c`"
// (closesExpression). A piece between two expressions has both flags set.
struct DialectToken
{
    DialectTokenKind kind = DialectTokenKind::Punctuator;
    int start = 0;
    int end = 0;
    bool newlineBefore = false; // a line end between this and the previous significant token
    bool opensExpression = false;  // a template piece ending in "${"
    bool closesExpression = false; // a template piece starting with "}"
};

// The four line terminators of ECMAScript. The tokenizer and the copying in translate() share this
// test, so what counts as a line end in one is also kept as one in the other.
bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$' || c == u'\\';
}

bool isIdentifierPart(QChar c)
{
    // U+200C and U+200D are the zero-width non-joiner and joiner, which ECMAScript allows inside a
    // name but not as its first character.
    return isIdentifierStart(c) || c.isDigit() || c.category() == QChar::Mark_NonSpacing
        || c.category() == QChar::Mark_SpacingCombining
        || c.category() == QChar::Punctuation_Connector || c == QChar(0x200C)
        || c == QChar(0x200D);
}

// Keywords after which a "/" starts a regular expression, not a division.
bool keywordBeforeExpression(QStringView word)
{
    // The tokenizer gives keywords the same kind as names, so they are told apart here by their
    // text: in `return /a:b/` the slash opens an expression, in `total / 2` it divides.
    static const char16_t *const words[] = {u"return", u"typeof", u"instanceof", u"in",
                                            u"of",     u"new",    u"delete",     u"void",
                                            u"throw",  u"case",   u"do",         u"else",
                                            u"yield",  u"await",  u"extends"};
    for (const char16_t *w : words)
        if (word == QStringView(w))
            return true;
    return false;
}

// Splits a source into tokens. Never fails: an unterminated string,
// comment, template or regular expression ends where the line or the
// source does, and the engine reports the syntax error later.
class DialectTokenizer
{
public:
    // Keeps a reference to the source, which must outlive the tokenizer. The resulting tokens are
    // plain positions and mean something just together with that same source.
    explicit DialectTokenizer(const QString &source) : m_src(source), m_len(int(source.size())) {}

    QVector<DialectToken> run()
    {
        // Each pass consumes at least one character, whichever branch it takes, so the loop ends
        // on any input.
        while (m_pos < m_len) {
            const QChar c = m_src.at(m_pos);
            if (isLineEnd(c)) {
                // Stays set across blanks and comments until add() hands it to the next
                // significant token.
                m_newline = true;
                ++m_pos;
                continue;
            }
            // U+FEFF, the byte order mark, is white space to JavaScript but not to
            // QChar::isSpace().
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++m_pos;
                continue;
            }
            const int start = m_pos;
            // Comments are tested before regular expressions; otherwise "//" would be read as an
            // empty expression.
            if (c == u'/' && peek(1) == u'/') {
                while (m_pos < m_len && !isLineEnd(m_src.at(m_pos)))
                    ++m_pos;
                addComment(start);
            } else if (c == u'/' && peek(1) == u'*') {
                m_pos += 2;
                bool hadLineEnd = false;
                while (m_pos < m_len && !(m_src.at(m_pos) == u'*' && peek(1) == u'/')) {
                    hadLineEnd = hadLineEnd || isLineEnd(m_src.at(m_pos));
                    ++m_pos;
                }
                m_pos = qMin(m_len, m_pos + 2);
                addComment(start);
                // JavaScript treats a block comment that spans lines as a line end, which matters
                // for automatic semicolons.
                if (hadLineEnd)
                    m_newline = true;
            } else if (c == u'\'' || c == u'"') {
                scanString(c);
                add(DialectTokenKind::String, start);
            } else if (c == u'`') {
                ++m_pos;
                scanTemplate(start, false);
            } else if (c.isDigit() || (c == u'.' && peek(1).isDigit())) {
                scanNumber();
                add(DialectTokenKind::Number, start);
            } else if (isIdentifierStart(c)) {
                ++m_pos;
                while (m_pos < m_len && isIdentifierPart(m_src.at(m_pos)))
                    ++m_pos;
                add(DialectTokenKind::Identifier, start);
            } else if (c == u'/' && regExpAllowed() && scanRegExp()) {
                // scanRegExp() moves m_pos just on success. When it finds no closing slash, the
                // "/" falls through to the branches below and becomes a punctuator.
                add(DialectTokenKind::RegExp, start);
            } else if (c == u'}' && !m_templateBraces.isEmpty() && m_templateBraces.last() == 0) {
                // A count of 0 means that no inner brace is open, so this "}" ends the "${"
                // expression. In `${ {a: 1} }` the count goes 0, 1, 0 over the inner braces, and
                // the last "}" arrives here. The entry is removed first because scanTemplate() may
                // append one for the next "${".
                m_templateBraces.removeLast();
                ++m_pos;
                scanTemplate(start, true);
            } else {
                scanPunctuator();
                add(DialectTokenKind::Punctuator, start);
            }
        }
        return m_tokens;
    }

private:
    QChar peek(int ahead) const
    {
        const int at = m_pos + ahead;
        // Past the end this gives a null character, which equals none of the characters the
        // callers look for, so they need no bounds check.
        return at < m_len ? m_src.at(at) : QChar();
    }

    void add(DialectTokenKind kind, int start)
    {
        DialectToken token;
        token.kind = kind;
        token.start = start;
        token.end = m_pos;
        token.newlineBefore = m_newline;
        m_newline = false;
        m_tokens.append(token);
        // The index is what regExpAllowed() later looks back at to tell a division from a regular
        // expression.
        if (kind != DialectTokenKind::Comment)
            m_lastSignificant = int(m_tokens.size() - 1);
        if (kind == DialectTokenKind::Punctuator && !m_templateBraces.isEmpty()) {
            const QChar c = m_src.at(start);
            if (c == u'{')
                ++m_templateBraces.last();
            else if (c == u'}' && m_templateBraces.last() > 0)
                --m_templateBraces.last();
        }
    }

    void addComment(int start)
    {
        // Leaves m_newline and m_lastSignificant alone, unlike add(). A comment therefore hides
        // neither a line end before the next name nor the token that decides what a following "/"
        // means.
        DialectToken token;
        token.kind = DialectTokenKind::Comment;
        token.start = start;
        token.end = m_pos;
        m_tokens.append(token);
    }

    void scanString(QChar quote)
    {
        ++m_pos;
        while (m_pos < m_len) {
            const QChar c = m_src.at(m_pos);
            if (c == quote) {
                ++m_pos;
                return;
            }
            if (c == u'\\') {
                ++m_pos;
                // A backslash before a line end continues the string on the next line. CR LF
                // counts as one line end, so both are skipped; otherwise the LF would look like
                // the end of an unterminated string.
                if (m_pos < m_len && m_src.at(m_pos) == u'\r' && peek(1) == u'\n')
                    ++m_pos;
                if (m_pos < m_len)
                    ++m_pos;
                continue;
            }
            // isLineEnd() is not used here because ECMAScript allows U+2028 and U+2029 inside a
            // string literal.
            if (c == u'\n' || c == u'\r')
                return; // unterminated; the line end stays outside
            ++m_pos;
        }
    }

    // From just after "`" or "}" to the closing "`" or to "${".
    void scanTemplate(int start, bool closes)
    {
        bool opens = false;
        while (m_pos < m_len) {
            const QChar c = m_src.at(m_pos);
            if (c == u'\\') {
                // Skips the escaped character too, so that neither an escaped backquote nor "\${"
                // ends the piece. The cap covers a backslash that is the last character of the
                // source.
                m_pos = qMin(m_len, m_pos + 2);
                continue;
            }
            if (c == u'`') {
                ++m_pos;
                break;
            }
            if (c == u'$' && peek(1) == u'{') {
                m_pos += 2;
                opens = true;
                break;
            }
            ++m_pos;
        }
        add(DialectTokenKind::Template, start);
        // The flags go onto the token that add() has just appended, so nothing may be appended in
        // between.
        m_tokens.last().opensExpression = opens;
        m_tokens.last().closesExpression = closes;
        // The count for the new expression starts at 0; add() raises and lowers it for the braces
        // inside.
        if (opens)
            m_templateBraces.append(0);
    }

    // Deliberately loose: any run of letters, digits, "_" and "." counts, so 0x1F, 1_000 and 10n
    // are one token each. The sign after an exponent is taken as well, which keeps 1.5e-3 whole.
    // Only the boundaries matter here; the engine judges the number.
    void scanNumber()
    {
        while (m_pos < m_len) {
            const QChar c = m_src.at(m_pos);
            if (c.isLetterOrNumber() || c == u'_' || c == u'.') {
                const bool exponent = (c == u'e' || c == u'E');
                ++m_pos;
                if (exponent && (peek(0) == u'+' || peek(0) == u'-'))
                    ++m_pos;
                continue;
            }
            break;
        }
    }

    // Looks just at the previous significant token. After something that ends a value, as in `a /
    // b` or `f() / 2`, the slash divides; after an operator, an opening bracket or nothing at all,
    // it starts a regular expression.
    bool regExpAllowed() const
    {
        if (m_lastSignificant < 0)
            return true;
        const DialectToken &last = m_tokens.at(m_lastSignificant);
        const QStringView text = QStringView(m_src).mid(last.start, last.end - last.start);
        switch (last.kind) {
        case DialectTokenKind::Identifier:
            return keywordBeforeExpression(text);
        case DialectTokenKind::Number:
        case DialectTokenKind::String:
        case DialectTokenKind::RegExp:
            return false;
        case DialectTokenKind::Template:
            // After "${" a new expression begins; after the closing backquote the literal is a
            // finished value.
            return last.opensExpression;
        case DialectTokenKind::Punctuator:
            return !(text == u")" || text == u"]" || text == u"}" || text == u"++"
                     || text == u"--");
        case DialectTokenKind::Comment:
            break;
        }
        return true;
    }

    // A regular expression literal from "/"; false (nothing consumed) when
    // the line ends before its closing "/".
    bool scanRegExp()
    {
        // Works on a copy of the position, which is stored in m_pos once the literal is complete.
        int at = m_pos + 1;
        bool inClass = false;
        while (at < m_len) {
            const QChar c = m_src.at(at);
            if (isLineEnd(c))
                return false;
            if (c == u'\\') {
                // May step beyond the end of the source after a trailing backslash; the check
                // below the loop covers that.
                at += 2;
                continue;
            }
            // Inside a character class a slash is an ordinary character, so `/[/]/` ends at its
            // third slash.
            if (c == u'[')
                inClass = true;
            else if (c == u']')
                inClass = false;
            else if (c == u'/' && !inClass)
                break;
            ++at;
        }
        if (at >= m_len)
            return false;
        // Past the closing slash; the letters that follow, such as "gi", are flags and belong to
        // the same token.
        ++at;
        while (at < m_len && isIdentifierPart(m_src.at(at)))
            ++at;
        m_pos = at;
        return true;
    }

    void scanPunctuator()
    {
        // The first match wins, so a longer operator has to stand before any that it starts with:
        // "===" before "==", ">>>=" before ">>>". The backslash in "?\?=" keeps the compiler from
        // reading a trigraph.
        static const char16_t *const longest[] = {
            u">>>=", u"...", u"===", u"!==", u"**=", u"<<=", u">>=", u">>>", u"&&=", u"||=",
            u"?\?=", u"=>",  u"==",  u"!=",  u"<=",  u">=",  u"&&",  u"||",  u"??",  u"++",
            u"--",   u"+=",  u"-=",  u"*=",  u"/=",  u"%=",  u"&=",  u"|=",  u"^=",  u"<<",
            u">>",   u"**"};
        const QStringView rest = QStringView(m_src).mid(m_pos);
        // Before a digit "?." is not optional chaining: `a?.5:1` is a conditional whose first
        // value is .5, so just the "?" is taken, further down.
        if (rest.startsWith(u"?.") && !(rest.size() > 2 && rest.at(2).isDigit())) {
            m_pos += 2;
            return;
        }
        for (const char16_t *p : longest) {
            const QStringView candidate(p);
            if (rest.startsWith(candidate)) {
                m_pos += int(candidate.size());
                return;
            }
        }
        // Everything else is a token of one character, including brackets, ":" and characters
        // JavaScript does not know.
        ++m_pos;
    }

    const QString &m_src;
    const int m_len;
    int m_pos = 0;
    bool m_newline = false;
    // An index into m_tokens; -1 until the first token that is not a comment.
    int m_lastSignificant = -1;
    QList<int> m_templateBraces; // open braces inside each template expression
    QVector<DialectToken> m_tokens;
};

// ---------------------------------------------------------------------------
// Finds the type annotations among the significant tokens. An annotation is
// removed only where it stands after a parameter name, a parameter list, a
// declared variable or a caught exception and is followed by what may
// follow there; anything else is left for the engine to judge.

class AnnotationFinder
{
public:
    // Copies the tokens but keeps a reference to the source, which must outlive the finder. m_sig
    // and m_fullIndex grow in step, so one index serves both. With the comments left out, i - 1
    // and i + 1 are the true neighbours in the grammar.
    AnnotationFinder(const QString &source, const QVector<DialectToken> &tokens)
        : m_src(source)
    {
        for (int i = 0; i < tokens.size(); ++i) {
            if (tokens.at(i).kind != DialectTokenKind::Comment) {
                m_sig.append(tokens.at(i));
                m_fullIndex.append(i);
            }
        }
    }

    // Ranges [first, last] of significant token indexes to remove.
    QList<QPair<int, int>> run()
    {
        const int count = int(m_sig.size());
        int i = 0;
        while (i < count) {
            // The handler may jump past a removed annotation. Going on from there keeps the ranges
            // in ascending order and free of overlaps.
            const int next = step(i);
            i = next > i ? next : i + 1;
        }
        return m_removals;
    }

    // The index among all tokens (comments included) of a significant one.
    int fullIndex(int significantIndex) const { return m_fullIndex.at(significantIndex); }

private:
    // Other covers every bracket without a role here: calls, groups, blocks, array and object
    // literals, and template expressions.
    enum class Frame { Other, Parameters, Catch };
    struct Bracket
    {
        Frame frame = Frame::Other;
        bool expectName = false; // in a parameter list: a parameter starts here
    };
    struct Declaration
    {
        // The number of open brackets where the declaration began. Tokens at any other depth
        // belong to something nested and don't affect it.
        int depth = 0;
        bool expectName = true;
    };

    QStringView text(int i) const
    {
        // An empty view for an index outside the list lets callers look at neighbours without
        // checking the range.
        if (i < 0 || i >= m_sig.size())
            return {};
        const DialectToken &t = m_sig.at(i);
        return QStringView(m_src).mid(t.start, t.end - t.start);
    }
    bool is(int i, QStringView punctuator) const
    {
        return i >= 0 && i < m_sig.size() && m_sig.at(i).kind == DialectTokenKind::Punctuator
            && text(i) == punctuator;
    }
    bool isWord(int i, QStringView word) const
    {
        return i >= 0 && i < m_sig.size() && m_sig.at(i).kind == DialectTokenKind::Identifier
            && text(i) == word;
    }
    bool isIdentifier(int i) const
    {
        return i >= 0 && i < m_sig.size() && m_sig.at(i).kind == DialectTokenKind::Identifier;
    }
    // After "." a keyword is a property name.
    bool afterMemberDot(int i) const { return is(i - 1, u".") || is(i - 1, u"?."); }

    // The last token of a type name starting at `i` (Name, Qt.Point,
    // String[], Number[][]); -1 when there is none.
    int typeEnd(int i) const
    {
        if (!isIdentifier(i))
            return -1;
        int last = i;
        // Takes the dotted parts first, then the pairs of brackets. For Qt.Point[] starting at
        // index 5, `last` goes from 5 to 7 (Point) and then to 9 (the closing bracket).
        while (is(last + 1, u".") && isIdentifier(last + 2))
            last += 2;
        while (is(last + 1, u"[") && is(last + 2, u"]"))
            last += 2;
        return last;
    }

    // Tells whether a line end after token `i` may finish a statement: it may after `var a = 1`,
    // but not after `var a = b +`.
    bool endsExpression(int i) const
    {
        if (i < 0 || i >= m_sig.size())
            return false;
        switch (m_sig.at(i).kind) {
        case DialectTokenKind::Identifier:
        case DialectTokenKind::Number:
        case DialectTokenKind::String:
        case DialectTokenKind::RegExp:
            return true;
        case DialectTokenKind::Template:
            return !m_sig.at(i).opensExpression;
        case DialectTokenKind::Punctuator:
            return is(i, u")") || is(i, u"]") || is(i, u"}");
        case DialectTokenKind::Comment:
            break;
        }
        return false;
    }

    // Whether the token after a declared variable's type may follow it.
    bool mayFollowDeclaration(int i) const
    {
        if (i >= m_sig.size())
            return true;
        // A type that closes its line needs no semicolon, so whatever starts the next line is
        // accepted.
        if (m_sig.at(i).newlineBefore)
            return true;
        // "in" and "of" serve loop heads such as `for (var k: String in map)`; "}" serves a last
        // statement without a semicolon.
        return is(i, u"=") || is(i, u",") || is(i, u";") || is(i, u")") || is(i, u"}")
            || isWord(i, u"in") || isWord(i, u"of");
    }

    // Removes ": Type" when the colon is at `colon` and `accept` agrees
    // with the token after the type; the index to go on from.
    template<typename Accept>
    int tryRemove(int colon, Accept accept)
    {
        if (!is(colon, u":"))
            return -1;
        // `accept` can be given an index just past the last token, so it has to cope with that;
        // is() and mayFollowDeclaration() do. Without its consent nothing is recorded and -1 is
        // returned.
        const int last = typeEnd(colon + 1);
        if (last < 0 || !accept(last + 1))
            return -1;
        m_removals.append({colon, last});
        return last + 1;
    }

    void closeDeclarationsAbove(int depth)
    {
        // A declaration ends with the bracket it stands in. In `for (var i = 0; ...)` or a
        // function body it was opened one level deeper than where the walk now is.
        while (!m_declarations.isEmpty() && m_declarations.last().depth > depth)
            m_declarations.removeLast();
    }

    Declaration *currentDeclaration()
    {
        // Only a declaration at the present depth counts. In `var a = f(1, 2)` the comma lies one
        // bracket deeper, so it does not announce another variable.
        if (m_declarations.isEmpty() || m_declarations.last().depth != int(m_brackets.size()))
            return nullptr;
        return &m_declarations.last();
    }

    // Handles the token at `i`; the index of the next one to handle.
    int step(int i)
    {
        const DialectToken &token = m_sig.at(i);
        const int depth = int(m_brackets.size());

        // A line end between a complete expression and a name ends a
        // declaration (automatic semicolon).
        if (Declaration *d = currentDeclaration()) {
            // While a name is still awaited, as in `var a,` before a line end, the declaration
            // goes on; "in", "of" and "instanceof" continue the expression. Without this step a
            // comma in the next statement would make the word after it look like a declared
            // variable.
            if (token.newlineBefore && !d->expectName && endsExpression(i - 1)
                && token.kind == DialectTokenKind::Identifier && !isWord(i, u"in")
                && !isWord(i, u"of") && !isWord(i, u"instanceof"))
                m_declarations.removeLast();
        }

        if (token.kind == DialectTokenKind::Template) {
            // A template expression counts as a bracket of its own, so its commas and names stay
            // apart from the code around it. A middle piece such as "} and ${" closes one bracket
            // and then opens the next.
            if (token.closesExpression && !m_brackets.isEmpty()) {
                m_brackets.removeLast();
                closeDeclarationsAbove(int(m_brackets.size()));
            }
            if (token.opensExpression)
                m_brackets.append(Bracket());
            return i + 1;
        }

        if (token.kind == DialectTokenKind::Punctuator) {
            const QStringView p = text(i);
            if (p == u"(" || p == u"[" || p == u"{") {
                // A bracket where a parameter was expected is a pattern such as {a}. Clearing the
                // flag keeps the list from taking a token after the pattern for the parameter's
                // name.
                if (!m_brackets.isEmpty())
                    m_brackets.last().expectName = false;
                Bracket bracket;
                // The position was noted when the word "function" was handled, so the parentheses
                // of calls and groups don't become parameter lists.
                if (p == u"(" && i == m_parameterListAt) {
                    bracket.frame = Frame::Parameters;
                    bracket.expectName = true;
                } else if (p == u"(" && isWord(i - 1, u"catch")) {
                    bracket.frame = Frame::Catch;
                }
                m_brackets.append(bracket);
                return i + 1;
            }
            if (p == u")" || p == u"]" || p == u"}") {
                if (m_brackets.isEmpty())
                    return i + 1; // unbalanced; the engine will say so
                const Bracket closed = m_brackets.takeLast();
                closeDeclarationsAbove(int(m_brackets.size()));
                if (closed.frame == Frame::Parameters && p == u")") {
                    // A return type, then the body.
                    const int next = tryRemove(i + 1, [this](int after) { return is(after, u"{"); });
                    // The walk goes on at the "{" of the body, which still has to be pushed as a
                    // bracket. In `function f(): Number {` the colon and Number are removed.
                    if (next > 0)
                        return next;
                }
                return i + 1;
            }
            if (p == u",") {
                // Asks just the innermost bracket: in `function f(a = [1, 2], b)` the comma
                // between 1 and 2 belongs to the array and starts no parameter.
                if (!m_brackets.isEmpty() && m_brackets.last().frame == Frame::Parameters)
                    m_brackets.last().expectName = true;
                if (Declaration *d = currentDeclaration())
                    d->expectName = true;
                return i + 1;
            }
            if (p == u";") {
                if (currentDeclaration())
                    m_declarations.removeLast();
                return i + 1;
            }
            // Leaves expectName set, so that in `...rest: Object` the annotation is looked for
            // after the name and not after the dots.
            if (p == u"...")
                return i + 1; // a rest parameter's name follows
        }

        // Parameters.
        if (!m_brackets.isEmpty() && m_brackets.last().frame == Frame::Parameters
            && m_brackets.last().expectName) {
            // Cleared before looking further, so one token per parameter can be its name. The
            // colon in a default value such as `a = b ? c : d` is thereby left alone.
            m_brackets.last().expectName = false;
            if (token.kind == DialectTokenKind::Identifier) {
                const int next = tryRemove(i + 1, [this](int after) {
                    return is(after, u",") || is(after, u")") || is(after, u"=");
                });
                return next > 0 ? next : i + 1;
            }
            return i + 1;
        }

        // The exception of a catch clause.
        if (!m_brackets.isEmpty() && m_brackets.last().frame == Frame::Catch && is(i - 1, u"(")
            && token.kind == DialectTokenKind::Identifier) {
            // The type must be followed by the closing parenthesis: `catch (e: Error)` becomes
            // `catch (e)`.
            const int next = tryRemove(i + 1, [this](int after) { return is(after, u")"); });
            return next > 0 ? next : i + 1;
        }

        if (token.kind != DialectTokenKind::Identifier) {
            // Ends the wait for a name after a pattern: in `var a, {b} = c` the "=" clears the
            // flag, so c is not taken for a declared variable.
            if (Declaration *d = currentDeclaration())
                d->expectName = false;
            return i + 1;
        }

        // A declared variable.
        if (Declaration *d = currentDeclaration()) {
            if (d->expectName) {
                d->expectName = false;
                if (isWord(i, u"in") || isWord(i, u"of")) {
                    m_declarations.removeLast();
                    return i + 1;
                }
                // In `var n: Number = 5` the name is n, the colon and Number are removed, and the
                // walk goes on at "=".
                const int next =
                    tryRemove(i + 1, [this](int after) { return mayFollowDeclaration(after); });
                return next > 0 ? next : i + 1;
            }
            // What follows in a loop head is the object to iterate over, where a comma no longer
            // introduces a variable.
            if (isWord(i, u"in") || isWord(i, u"of")) {
                m_declarations.removeLast();
                return i + 1;
            }
        }

        const QStringView word = text(i);
        // "let" can be an ordinary name in JavaScript, and after a dot any of these words is a
        // property, so a declaration is opened just when a plain name follows.
        if ((word == u"var" || word == u"let" || word == u"const") && !afterMemberDot(i)
            && isIdentifier(i + 1) && !isWord(i + 1, u"in") && !isWord(i + 1, u"of")
            && !isWord(i + 1, u"instanceof")) {
            m_declarations.append(Declaration{depth, true});
            return i + 1;
        }
        if (word == u"function" && !afterMemberDot(i)) {
            int at = i + 1;
            // Steps over the star of a generator and the optional name, to note where the
            // parameter list opens. The tokens in between are still handled one by one, and the
            // "(" is recognised when the walk gets there.
            if (is(at, u"*"))
                ++at;
            if (isIdentifier(at))
                ++at;
            if (is(at, u"("))
                m_parameterListAt = at;
            return i + 1;
        }
        return i + 1;
    }

    const QString &m_src;
    QVector<DialectToken> m_sig; // the tokens without comments
    QVector<int> m_fullIndex;    // of each of m_sig among all tokens
    // The innermost bracket is last; the size is the depth that declarations are compared with.
    QList<Bracket> m_brackets;
    QList<Declaration> m_declarations;
    int m_parameterListAt = -1;
    QList<QPair<int, int>> m_removals;
};

} // namespace

namespace ScriptDialect {

// For example, `function f(a: Number, b): String {` becomes `function f(a, b) {`. The result is
// the source itself when there is nothing to remove.
QString translate(const QString &source)
{
    // An annotation needs a colon, so a source without one is spared the tokenizing.
    if (!source.contains(u':'))
        return source;
    const QVector<DialectToken> tokens = DialectTokenizer(source).run();
    AnnotationFinder finder(source, tokens);
    const QList<QPair<int, int>> removals = finder.run();
    if (removals.isEmpty())
        return source;

    // Drops each removed token and the blanks before it, but never a line
    // end and never a comment, so that every line keeps its number.
    QVector<bool> drop(source.size(), false);
    for (const auto &range : removals) {
        // The finder counts without comments, `tokens` with them. After the conversion the loop
        // also meets the comments between the colon and the type and can keep them.
        const int first = finder.fullIndex(range.first);
        const int last = finder.fullIndex(range.second);
        for (int k = first; k <= last; ++k) {
            const DialectToken &t = tokens.at(k);
            if (t.kind == DialectTokenKind::Comment)
                continue;
            const int gapStart = k > 0 ? tokens.at(k - 1).end : 0;
            for (int c = gapStart; c < t.start; ++c)
                if (!isLineEnd(source.at(c)))
                    drop[c] = true;
            for (int c = t.start; c < t.end; ++c)
                drop[c] = true;
        }
    }
    QString result;
    result.reserve(source.size());
    for (int c = 0; c < source.size(); ++c)
        if (!drop.at(c))
            result.append(source.at(c));
    return result;
}

// Gives a script that, once evaluated in an engine, adds methods such as find(), mid(), arg() and
// cap() to the prototypes of String and RegExp. Each is added just when the prototype has no such
// name, so evaluating the script again in the same engine changes nothing. The properties are not
// enumerable and don't turn up in the for-in loops of users' scripts.
const QString &builtins()
{
    // Negative positions count from the end, except in mid(), where they use up length:
    // 'abc'.mid(-1, 3) shortens the length to 2 and gives 'ab'. arg() replaces every occurrence of
    // the lowest marker from %1 up: '%2-%1'.arg('x') gives '%2-x', and another arg() then fills
    // %2. Searches with an expression run on a copy and store their captures on the original,
    // where cap(), pos() and matchedLength read the last result; a failed search empties them. The
    // text must not contain the sequence that closes the raw string.
    static const QString script = QStringLiteral(R"JS(
(function () {
    'use strict';
    function define(proto, name, fn) {
        if (name in proto)
            return; // never replace what the language has
        Object.defineProperty(proto, name,
            { value: fn, writable: true, configurable: true, enumerable: false });
    }
    function defineGetter(proto, name, get) {
        if (name in proto)
            return;
        Object.defineProperty(proto, name,
            { get: get, configurable: true, enumerable: false });
    }
    function integer(value, fallback) {
        if (value === undefined || value === null)
            return fallback;
        var n = Number(value);
        return isNaN(n) ? fallback : Math.trunc(n);
    }
    function flagsOf(re, extra) {
        var flags = '';
        if (re.ignoreCase) flags += 'i';
        if (re.multiline) flags += 'm';
        if (re.unicode) flags += 'u';
        return flags + extra;
    }

    // The captures of each expression's last match, kept on the expression
    // under a symbol of its own, not enumerable, so that no name, listing or
    // serialisation of the expression shows it. (Not in a WeakMap: the
    // engine's WeakMap fails once a key has been collected, which an
    // interpreter kept from run to run meets.)
    var lastMatch = Symbol('lastMatch');
    var defineOwn = Object.defineProperty;
    function keep(re, value) {
        try {
            defineOwn(re, lastMatch, { value: value, writable: true, configurable: true });
        } catch (e) {
            // A frozen expression keeps no captures.
        }
    }
    function record(re, text, m) {
        if (!m) {
            keep(re, { texts: [], positions: [], length: -1 });
            return -1;
        }
        var texts = [], positions = [];
        for (var i = 0; i < m.length; ++i) {
            var cap = m[i];
            texts.push(cap === undefined ? '' : cap);
            if (i === 0)
                positions.push(m.index);
            else if (cap === undefined)
                positions.push(-1);
            else {
                var at = text.indexOf(cap, m.index);
                positions.push(at < 0 ? m.index : at);
            }
        }
        keep(re, { texts: texts, positions: positions, length: m[0].length });
        return m.index;
    }
    function state(re) {
        return (re !== null && re !== undefined && re[lastMatch])
            || { texts: [], positions: [], length: -1 };
    }
    // The first match at or after `from`, on a copy: the expression's own
    // lastIndex is never used nor changed.
    function searchForward(re, text, from) {
        if (from < 0)
            from = Math.max(0, text.length + from);
        if (from > text.length)
            return record(re, text, null);
        var copy = new RegExp(re.source, flagsOf(re, 'g'));
        copy.lastIndex = from;
        return record(re, text, copy.exec(text));
    }
    // The match that starts last at or before `from` (-1: the end).
    function searchBackward(re, text, from) {
        if (from < 0)
            from = text.length + from;
        if (from > text.length)
            from = text.length;
        for (var at = from; at >= 0; --at) {
            var m = matchAt(re.source, flagsOf(re, ''), text, at);
            if (m)
                return record(re, text, m);
        }
        return record(re, text, null);
    }
    // The match of the pattern that starts exactly at `at`, or null. The
    // engine's sticky flag misses matches that need backtracking, so this
    // searches from `at` and keeps only a match found there: the leftmost
    // match is the one at `at` whenever one exists.
    function matchAt(source, flags, text, at) {
        var copy = new RegExp(source, flags + 'g');
        copy.lastIndex = at;
        var m = copy.exec(text);
        return m && m.index === at ? m : null;
    }

    var sp = String.prototype;
    define(sp, 'find', function (pattern, from) {
        var text = String(this);
        from = integer(from, 0);
        if (pattern instanceof RegExp)
            return searchForward(pattern, text, from);
        if (from < 0)
            from = Math.max(0, text.length + from);
        if (from > text.length)
            return -1;
        return text.indexOf(String(pattern), from);
    });
    define(sp, 'findRev', function (pattern, from) {
        var text = String(this);
        from = integer(from, -1);
        if (pattern instanceof RegExp)
            return searchBackward(pattern, text, from);
        if (from < 0)
            from = text.length + from;
        if (from < 0)
            return -1;
        return text.lastIndexOf(String(pattern), from);
    });
    define(sp, 'contains', function (pattern) {
        if (pattern instanceof RegExp)
            return new RegExp(pattern.source, flagsOf(pattern, '')).test(String(this));
        return String(this).indexOf(String(pattern)) >= 0;
    });
    define(sp, 'left', function (n) {
        var text = String(this);
        n = integer(n, -1);
        return n < 0 ? text : text.substring(0, n);
    });
    define(sp, 'right', function (n) {
        var text = String(this);
        n = integer(n, -1);
        return n < 0 || n >= text.length ? text : text.substring(text.length - n);
    });
    define(sp, 'mid', function (start, length) {
        var text = String(this);
        start = integer(start, 0);
        length = integer(length, -1);
        if (start > text.length)
            return '';
        if (start < 0) {
            if (length >= 0)
                length = Math.max(0, length + start);
            start = 0;
        }
        if (length < 0 || start + length > text.length)
            length = text.length - start;
        return text.substr(start, length);
    });
    define(sp, 'lower', function () { return String(this).toLowerCase(); });
    define(sp, 'upper', function () { return String(this).toUpperCase(); });
    define(sp, 'isEmpty', function () { return String(this).length === 0; });
    define(sp, 'stripWhiteSpace', function () { return String(this).trim(); });
    define(sp, 'simplifyWhiteSpace', function () {
        return String(this).trim().replace(/\s+/g, ' ');
    });
    define(sp, 'arg', function (value) {
        var text = String(this);
        var marker = /%(\d\d?)/g;
        var lowest = -1, m;
        while ((m = marker.exec(text)) !== null) {
            var n = Number(m[1]);
            if (n >= 1 && (lowest < 0 || n < lowest))
                lowest = n;
        }
        if (lowest < 0)
            return text;
        var replacement = String(value);
        return text.replace(/%(\d\d?)/g, function (all, digits) {
            return Number(digits) === lowest ? replacement : all;
        });
    });

    var rp = RegExp.prototype;
    define(rp, 'exactMatch', function (text) {
        text = String(text);
        // Anchored at the start and, by the look-ahead, at the end of the
        // whole text, whatever the expression's flags say about lines.
        var m = matchAt('(?:' + this.source + ')(?![\\s\\S])', flagsOf(this, ''), text, 0);
        record(this, text, m);
        return m !== null;
    });
    define(rp, 'search', function (text, from) {
        return searchForward(this, String(text), integer(from, 0));
    });
    define(rp, 'searchRev', function (text, from) {
        return searchBackward(this, String(text), integer(from, -1));
    });
    define(rp, 'cap', function (n) {
        var texts = state(this).texts;
        n = integer(n, 0);
        return n >= 0 && n < texts.length ? texts[n] : '';
    });
    define(rp, 'pos', function (n) {
        var positions = state(this).positions;
        n = integer(n, 0);
        return n >= 0 && n < positions.length ? positions[n] : -1;
    });
    defineGetter(rp, 'capturedTexts', function () { return state(this).texts.slice(); });
    defineGetter(rp, 'matchedLength', function () { return state(this).length; });
    defineGetter(rp, 'valid', function () { return true; });
    defineGetter(rp, 'empty', function () {
        return this.source === '' || this.source === '(?:)';
    });
})();
)JS");
    // The string is built on the first call, which C++ makes safe between threads, and lasts until
    // the program ends, so the reference may be kept.
    return script;
}

} // namespace ScriptDialect
