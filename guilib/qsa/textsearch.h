#pragma once
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

// The find, replace, go-to-line and position read-out that the script
// editors share, for a QTextEdit or a QPlainTextEdit alike (any widget with
// document(), textCursor() and setTextCursor()). GUI thread only.
namespace TextSearch {

// " Line: %1 Col: %2" counted from 1: the line is one more than the line
// breaks before `position`, the column the distance from the last one.
inline void lineAndColumn(const QString &text, int position, int &line, int &column)
{
    const QString before = text.left(position);
    line = int(before.count(QLatin1Char('\n'))) + 1;
    column = position - int(before.lastIndexOf(QLatin1Char('\n')));
}

inline QTextDocument::FindFlags flags(bool caseSensitive, bool wholeWords, bool forward)
{
    QTextDocument::FindFlags result;
    if (caseSensitive)
        result |= QTextDocument::FindCaseSensitively;
    if (wholeWords)
        result |= QTextDocument::FindWholeWords;
    if (!forward)
        result |= QTextDocument::FindBackward;
    return result;
}

// Selects the next match of `text`: from the cursor's selection (its end
// forward, its start backward) or from position 0 of the document.
template<typename Edit>
bool find(Edit *edit, const QString &text, bool caseSensitive, bool wholeWords, bool forward,
          bool fromCursor)
{
    if (text.isEmpty())
        return false;
    const QTextCursor cursor = edit->textCursor();
    const int start = !fromCursor ? 0 : forward ? cursor.selectionEnd() : cursor.selectionStart();
    const QTextCursor match =
        edit->document()->find(text, start, flags(caseSensitive, wholeWords, forward));
    if (match.isNull())
        return false;
    edit->setTextCursor(match);
    return true;
}

// Replaces the next match (and with `all` every further one, each search
// going on from the last insertion in the search's direction and ending at
// the document's end or start, so a replacement holding the text is not
// searched again). Focuses the edit; always true.
template<typename Edit>
bool replace(Edit *edit, const QString &text, const QString &replacement, bool caseSensitive,
             bool wholeWords, bool forward, bool fromCursor, bool all)
{
    bool startAtCursor = fromCursor;
    // Bounded: each pass moves past one match of a finite document.
    const int limit = edit->document()->characterCount() + 1;
    for (int pass = 0; pass < limit; ++pass) {
        if (!find(edit, text, caseSensitive, wholeWords, forward, startAtCursor))
            break;
        // One undo step per replacement.
        QTextCursor cursor = edit->textCursor();
        const int at = cursor.selectionStart();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.insertText(replacement);
        cursor.endEditBlock();
        edit->setTextCursor(cursor);
        if (!all)
            break;
        if (!forward) {
            // The next backward search starts ahead of this insertion.
            QTextCursor before = edit->textCursor();
            before.setPosition(at);
            edit->setTextCursor(before);
        }
        startAtCursor = true;
    }
    edit->setFocus(Qt::OtherFocusReason);
    return true;
}

// Puts the cursor at the start of line `line` (from 1) and focuses the
// edit; false, changing nothing, when there is no such line.
template<typename Edit>
bool gotoLine(Edit *edit, int line)
{
    if (line < 1)
        return false;
    const QTextBlock block = edit->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return false;
    edit->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(block.position());
    edit->setTextCursor(cursor);
    return true;
}

} // namespace TextSearch
