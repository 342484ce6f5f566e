#pragma once
#include "guilib/qsa/config.h"
#include <QRegularExpression>
#include <QSet>
#include <QSyntaxHighlighter>

class QPlainTextEdit;
class QTextEdit;

// Highlights the program of a script editor for one language with the
// styles of Config: comments, strings, numbers and the language's keywords
// (blank-separated; VBScript and AppleScript compare them without case).
// The language names are "JavaScript", "VBScriptEditor" and
// "AppleScriptEditor" (the bare "VBScript" and "AppleScript" are taken as
// well). GUI thread only.
class ScripterHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    ScripterHighlighter(QTextEdit *edit, const QString &language, const QString &keywords);
    ScripterHighlighter(QPlainTextEdit *edit, const QString &language, const QString &keywords);

    // Re-reads the styles of the configuration and highlights again.
    void updateStyles();

    QString language() const { return m_language; }
    // The format of a style as last read.
    QTextCharFormat format(const QString &style) const { return m_formats.value(style); }
    // The JavaScript keywords used when none are given.
    static QString javaScriptKeywords();

protected:
    void highlightBlock(const QString &text) override;

private:
    enum class Family { JavaScript, VBScript, AppleScript };
    void setUp(const QString &keywords);
    void applyStyle(int start, int length, const QString &style);

    QString m_language;
    Family m_family = Family::JavaScript;
    QSet<QString> m_keywords; // lower case for the languages without case
    QMap<QString, QTextCharFormat> m_formats;
};
