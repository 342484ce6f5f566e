/*
 * Colours a script editor's text one line at a time. The constructors sort the language name into
 * a family, fill the keyword set and load the configured styles; Qt then calls highlightBlock()
 * for lines that need colouring. That method walks the line from left to right, consuming a
 * comment, string, number or word at each stop, and the block state carries an open block comment
 * over to the next line.
 */
#include "guilib/qsa/scripterhighlighter.h"
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Block states: inside a block comment that goes on past the line.
constexpr int kInBlockComment = 1;

// Digits count here, but highlightBlock() tests for a leading digit first, so "x1" is read as a
// word and "1x" as a number.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

ScripterHighlighter::ScripterHighlighter(QTextEdit *edit, const QString &language,
                                         const QString &keywords)
    : QSyntaxHighlighter(edit->document()), m_language(language)
{
    setUp(keywords);
}

ScripterHighlighter::ScripterHighlighter(QPlainTextEdit *edit, const QString &language,
                                         const QString &keywords)
    : QSyntaxHighlighter(edit->document()), m_language(language)
{
    setUp(keywords);
}

QString ScripterHighlighter::javaScriptKeywords()
{
    return QStringLiteral(
        "break case catch class const continue debugger default delete do else enum export "
        "extends false finally for function if import in instanceof let new null return super "
        "switch this throw true try typeof var void while with yield undefined ");
}

void ScripterHighlighter::setUp(const QString &keywords)
{
    if (m_language.startsWith(QLatin1String("VBScript"), Qt::CaseInsensitive))
        m_family = Family::VBScript;
    else if (m_language.startsWith(QLatin1String("AppleScript"), Qt::CaseInsensitive))
        m_family = Family::AppleScript;
    const bool folded = m_family != Family::JavaScript;
    const QString words = keywords.trimmed().isEmpty() && !folded ? javaScriptKeywords() : keywords;
    for (const QString &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        m_keywords.insert(folded ? word.toLower() : word);
    updateStyles();
}

// The cached formats are replaced as a whole, so a style gone from the configuration is dropped
// too. The closing rehighlight() recolours at once, which also gives a new highlighter its first
// colours.
void ScripterHighlighter::updateStyles()
{
    m_formats.clear();
    const QMap<QString, ConfigStyle> styles = Config::readStyles();
    for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
        QTextCharFormat format;
        format.setFont(it.value().font);
        format.setForeground(it.value().color);
        m_formats.insert(it.key(), format);
    }
    rehighlight();
}

void ScripterHighlighter::applyStyle(int start, int length, const QString &style)
{
    if (length > 0 && m_formats.contains(style))
        setFormat(start, length, m_formats.value(style));
}

void ScripterHighlighter::highlightBlock(const QString &text)
{
    const int n = int(text.size());
    // Laid down first, since later setFormat() calls overwrite it where a token is found; the gaps
    // between tokens keep it.
    applyStyle(0, n, Config::kStandardStyle);
    const bool folded = m_family != Family::JavaScript;
    // Block comments: "/* */" in JavaScript, "(* *)" in AppleScript.
    QString blockOpen;
    QString blockClose;
    if (m_family == Family::JavaScript) {
        blockOpen = QStringLiteral("/*");
        blockClose = QStringLiteral("*/");
    } else if (m_family == Family::AppleScript) {
        blockOpen = QStringLiteral("(*");
        blockClose = QStringLiteral("*)");
    }
    // Qt keeps a line's state between runs. Without this reset, a line whose block comment was
    // deleted would go on telling the next line that it starts inside one.
    setCurrentBlockState(0);
    int i = 0;
    // VBScript never sets this state, so the search below does not run with its empty blockClose.
    if (previousBlockState() == kInBlockComment) {
        const int end = int(text.indexOf(blockClose));
        if (end < 0) {
            applyStyle(0, n, Config::kCommentStyle);
            setCurrentBlockState(kInBlockComment);
            return;
        }
        applyStyle(0, end + 2, Config::kCommentStyle);
        i = end + 2;
    }
    while (i < n) {
        const QChar c = text.at(i);
        const QStringView rest = QStringView(text).mid(i);
        // Line comments.
        const bool lineComment = (m_family == Family::JavaScript && rest.startsWith(u"//"))
            || (m_family == Family::VBScript && c == QLatin1Char('\''))
            || (m_family == Family::AppleScript && (rest.startsWith(u"--") || c == QLatin1Char('#')));
        if (lineComment) {
            applyStyle(i, n - i, Config::kCommentStyle);
            return;
        }
        if (!blockOpen.isEmpty() && rest.startsWith(blockOpen)) {
            const int end = int(text.indexOf(blockClose, i + 2));
            if (end < 0) {
                applyStyle(i, n - i, Config::kCommentStyle);
                setCurrentBlockState(kInBlockComment);
                return;
            }
            applyStyle(i, end + 2 - i, Config::kCommentStyle);
            i = end + 2;
            continue;
        }
        if (c == QLatin1Char('"') || (m_family == Family::JavaScript && c == QLatin1Char('\''))) {
            // A backslash skips the next character, except in VBScript, where it is plain text. As
            // the last character it pushes j past the line: for a quote, an a and a backslash, j
            // ends at 4 and qMin(3, 5) limits the colour to the text. An unclosed string ends with
            // its line.
            int j = i + 1;
            while (j < n && text.at(j) != c) {
                if (text.at(j) == QLatin1Char('\\') && m_family != Family::VBScript)
                    ++j;
                ++j;
            }
            applyStyle(i, qMin(n, j + 1) - i, QStringLiteral("String"));
            i = j + 1;
            continue;
        }
        if (c.isDigit()) {
            int j = i;
            // Letters and dots extend the run, so 0x1F and 3.14 are one number each; a sign does
            // not, so 1e+5 gives two.
            while (j < n && (text.at(j).isLetterOrNumber() || text.at(j) == QLatin1Char('.')))
                ++j;
            applyStyle(i, j - i, QStringLiteral("Number"));
            i = j;
            continue;
        }
        if (isWordChar(c)) {
            int j = i;
            while (j < n && isWordChar(text.at(j)))
                ++j;
            const QString word = text.mid(i, j - i);
            if (m_keywords.contains(folded ? word.toLower() : word))
                applyStyle(i, j - i, QStringLiteral("Keyword"));
            else if (m_family == Family::VBScript && word.compare(QLatin1String("Rem"), Qt::CaseInsensitive) == 0) {
                applyStyle(i, n - i, Config::kCommentStyle);
                return;
            }
            i = j;
            continue;
        }
        ++i;
    }
}
