#pragma once
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QVector>

namespace GuiLib {

// Colours XML text: tags, attributes, values, markup characters, the XML
// declaration and references line by line, CDATA sections and comments
// across lines. Starts turned off. GUI thread only.
class XMLHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    struct HighlightingRule
    {
        QRegularExpression pattern;
        QTextCharFormat format;
    };

    explicit XMLHighlighter(QTextDocument *document);
    ~XMLHighlighter() override;

    bool isHighlighting() const { return m_highlighting; }

public slots:
    // Turns colouring on for a non-zero argument, off for 0, and colours
    // the whole document again.
    void highlight(int isNeedHighlighting);

protected:
    void highlightBlock(const QString &text) override;

private:
    // Formats the stretches from `start` to `end` from position 0 on; the
    // block state `openState` marks a stretch left open.
    void highlightMultiLine(const QString &text, const QRegularExpression &start,
                            const QRegularExpression &end, const QTextCharFormat &format,
                            int openState);

    QVector<HighlightingRule> m_rules;
    QRegularExpression m_cdataStart;
    QRegularExpression m_cdataEnd;
    QTextCharFormat m_cdataFormat;
    QRegularExpression m_commentStart;
    QRegularExpression m_commentEnd;
    QTextCharFormat m_commentFormat;
    bool m_highlighting = false;
};

} // namespace GuiLib
