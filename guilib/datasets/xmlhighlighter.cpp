/*
 * Colours a document block by block from regular expressions. The constructor fills an ordered
 * rule list; for each block the rules run in that order, and a later format replaces an earlier
 * one where they overlap. Two further passes then paint stretches that may span blocks, using the
 * block state to tell the next block what is still open.
 */
#include "guilib/datasets/xmlhighlighter.h"

namespace GuiLib {

XMLHighlighter::XMLHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document)
{
    // One format carried from rule to rule: a setting made for a rule stays
    // for the rules after it (the references keep blue and add bold).
    QTextCharFormat format;
    // The format is captured by reference but copied into the rule, so later changes don't reach
    // rules already added.
    auto add = [this, &format](const QString &pattern) {
        m_rules.append({QRegularExpression(pattern), format});
    };
    const QString name = QStringLiteral("[_:A-Za-z][-._:A-Za-z0-9]*");
    const QString value = QStringLiteral("(\"[^\"]*\"|'[^']*')");
    format.setForeground(QColor(0, 128, 0));
    // Order matters from here: in <a b="c"> the whole tag turns green, then b="c" purple, then
    // ="c" blue.
    add(QStringLiteral("<(%1(\\s+%1\\s*=\\s*%2)*\\s*/?|/%1\\s*)>").arg(name, value));
    format.setForeground(QColor(128, 0, 128));
    add(QStringLiteral("(\\s+%1\\s*=\\s*%2)+").arg(name, value));
    format.setForeground(QColor(0, 0, 255));
    add(QStringLiteral("=\\s*%1").arg(value));
    add(QStringLiteral("[<>/]"));
    add(QStringLiteral("<\\?xml[^>]*\\?>"));
    format.setFontWeight(QFont::Bold);
    add(QStringLiteral("&[#_0-9A-Za-z]+;"));

    m_cdataStart.setPattern(QStringLiteral("<!\\[CDATA\\["));
    m_cdataEnd.setPattern(QStringLiteral("\\]\\]>"));
    m_cdataFormat.setForeground(Qt::black);
    m_commentStart.setPattern(QStringLiteral("<!--"));
    m_commentEnd.setPattern(QStringLiteral("-->"));
    m_commentFormat.setFontItalic(true);
    m_commentFormat.setFontWeight(QFont::Bold);
    m_commentFormat.setForeground(QColor(160, 160, 164));
}

XMLHighlighter::~XMLHighlighter() = default;

void XMLHighlighter::highlight(int isNeedHighlighting)
{
    // Must be set before rehighlight(), which calls highlightBlock() and reads it there.
    m_highlighting = isNeedHighlighting != 0;
    rehighlight();
}

void XMLHighlighter::highlightBlock(const QString &text)
{
    if (!m_highlighting)
        return;
    for (const HighlightingRule &rule : std::as_const(m_rules)) {
        QRegularExpressionMatch match = rule.pattern.match(text);
        // An empty match would not move the search forward, so it ends the loop.
        while (match.hasMatch() && match.capturedLength() > 0) {
            setFormat(int(match.capturedStart()), int(match.capturedLength()), rule.format);
            match = rule.pattern.match(text, match.capturedEnd());
        }
    }
    // Clears the state kept from an earlier run; otherwise a block whose stretch has since been
    // closed would still count as open.
    setCurrentBlockState(0);
    highlightMultiLine(text, m_cdataStart, m_cdataEnd, m_cdataFormat, 1);
    highlightMultiLine(text, m_commentStart, m_commentEnd, m_commentFormat, 2);
}

void XMLHighlighter::highlightMultiLine(const QString &text, const QRegularExpression &start,
                                        const QRegularExpression &end,
                                        const QTextCharFormat &format, int openState)
{
    qsizetype from = 0;
    // If the previous block left this kind open, the stretch continues at 0 without a start
    // marker.
    if (previousBlockState() != openState) {
        const QRegularExpressionMatch first = start.match(text);
        from = first.hasMatch() ? first.capturedStart() : -1;
    }
    while (from >= 0) {
        const QRegularExpressionMatch close = end.match(text, from);
        qsizetype length;
        if (!close.hasMatch()) {
            // Reached on an empty line too, so an open stretch carries on across it.
            setCurrentBlockState(openState);
            length = text.size() - from;
        } else {
            // For "a <!--b--> c", from is 2 and the end is 10, giving length 8; the next search
            // starts at 10.
            length = close.capturedEnd() - from;
        }
        setFormat(int(from), int(length), format);
        const QRegularExpressionMatch next = start.match(text, from + length);
        from = next.hasMatch() && from + length < text.size() ? next.capturedStart() : -1;
    }
}

} // namespace GuiLib
