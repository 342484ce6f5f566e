/*
 * Handles typing, indentation and completion in a plain-text edit, and frames that edit with line
 * numbers and a cursor position. A key press passes in turn through the completion popup, the
 * block indent and unindent, and QTextEdit, and then refreshes the completion from the word now
 * under the cursor. ScriptEditor owns the widgets and ties them together by signals: scrolling and
 * text changes repaint the number bar, which reads the edit's block layouts, and cursor moves
 * rewrite the label. Completion starts only once initCompleter has run; indenting works without
 * it.
 */
#include "scripter/editors/scripteditor.h"
#include "guilib/qsa/config.h"
#include "guilib/qsa/textsearch.h"
#include <QAbstractItemView>
#include <QCompleter>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringListModel>
#include <QTextBlock>

namespace Scripter {

namespace {

// Characters that end a word for the completion popup.
const QString &endOfWord()
{
    // Built once, on first use. The underscore is in the set, so typing one closes the popup even
    // in the middle of a name.
    static const QString eow = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?,./;'[]\\-=");
    return eow;
}

// The blocks a multi-line selection covers: from the block of its start
// to the block of its end, the last left out when the selection ends at
// its very start.
void selectedBlocks(const QTextCursor &cursor, QTextBlock &first, QTextBlock &last)
{
    QTextDocument *document = cursor.document();
    first = document->findBlock(cursor.selectionStart());
    last = document->findBlock(cursor.selectionEnd());
    // With "ab" at 0 and "cd" at 3, a selection from 0 to 3 ends at the very start of "cd", so
    // only "ab" is covered. The test against first keeps the range from stepping back before its
    // own start.
    if (last.position() == cursor.selectionEnd() && last != first)
        last = last.previous();
}

bool spansBlocks(const QTextCursor &cursor)
{
    // A selection of one whole line with its line break counts as spanning, since its end lies in
    // the next block; selectedBlocks then narrows it to that one line.
    if (!cursor.hasSelection())
        return false;
    QTextDocument *document = cursor.document();
    return document->findBlock(cursor.selectionStart()) != document->findBlock(cursor.selectionEnd());
}

// Characters to delete before the cursor for Shift+Tab on one line, with
// `s` the line's text up to the cursor.
int unindentCount(QString s, int tabSize)
{
    // A tab adds nothing to the count: "\tab" gives 2. Only the remainder by tabSize is used,
    // which suits tabs that lead the line.
    const auto column = [](const QString &text) {
        return int(text.size() - text.count(QLatin1Char('\t')));
    };
    int count = 0;
    // Removes spaces back to the previous tab stop, at most tabSize of them. With tabSize 4, six
    // spaces lose two and leave four; "ab" and two spaces loses both and stops at the "b".
    if (s.endsWith(QLatin1Char(' '))) {
        while (!s.isEmpty() && s.endsWith(QLatin1Char(' ')) && count < tabSize) {
            s.chop(1);
            ++count;
            if (column(s) % tabSize == 0)
                break;
        }
    } else if (s.endsWith(QLatin1Char('\t'))) {
        // Removes the tab and then the spaces before it that did not reach a stop. With tabSize 4,
        // six spaces and a tab give 3: the tab and two spaces, leaving column 4.
        s.chop(1);
        count = 1;
        while (!s.isEmpty() && s.endsWith(QLatin1Char(' ')) && column(s) % tabSize != 0) {
            s.chop(1);
            ++count;
        }
    }
    // Still 0 when the text is empty or ends in anything but a space or tab, which unindent takes
    // as nothing to do.
    return count;
}

} // namespace

ScrTextEdit::ScrTextEdit(QWidget *parent) : QTextEdit(parent)
{
}

void ScrTextEdit::initCompleter(const QString &words, const QString &keywords)
{
    Q_UNUSED(keywords);
    const QStringList entries = words.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // The previous completer lives on as a child of this edit. Without the disconnect its
    // activated signal would still reach insertCompletion.
    if (m_pCompleter)
        m_pCompleter->disconnect(this);
    m_pCompleter = new QCompleter(this);
    // The model is a child of the completer and is destroyed with it.
    m_pCompleter->setModel(new QStringListModel(entries, m_pCompleter));
    // Tells the completer to assume no order in the words. Declaring a sorted model for an
    // unsorted list could make it miss matches.
    m_pCompleter->setModelSorting(QCompleter::UnsortedModel);
    m_pCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    m_pCompleter->setWrapAround(false);
    m_pCompleter->setWidget(this);
    m_pCompleter->setCompletionMode(QCompleter::PopupCompletion);
    // activated also has a QModelIndex overload; qOverload picks the one that carries the text.
    connect(m_pCompleter, qOverload<const QString &>(&QCompleter::activated), this,
            &ScrTextEdit::insertCompletion);
}

QString ScrTextEdit::textUnderCursor() const
{
    // textCursor() returns a copy, so selecting the word here does not change the selection the
    // user sees.
    QTextCursor cursor = textCursor();
    cursor.select(QTextCursor::WordUnderCursor);
    return cursor.selectedText();
}

void ScrTextEdit::insertCompletion(QString completion)
{
    if (!m_pCompleter || m_pCompleter->widget() != this)
        return;
    // Only the part not yet typed is inserted. For the prefix "msg" and the completion "MsgBox"
    // extra is 3 and "Box" is added, giving "msgBox": the typed letters keep their case.
    const int extra = int(completion.size() - m_pCompleter->completionPrefix().size());
    QTextCursor cursor = textCursor();
    // Stepping left first puts the cursor inside the typed word. From the word's end, with a "("
    // right after it, EndOfWord alone would move past the bracket.
    cursor.movePosition(QTextCursor::Left);
    cursor.movePosition(QTextCursor::EndOfWord);
    // The clamp matters because QString::right returns the whole string for a negative count.
    cursor.insertText(completion.right(qMax(0, extra)));
    setTextCursor(cursor);
}

void ScrTextEdit::insertFromMimeData(const QMimeData *source)
{
    // Formatting and other data of the source are dropped.
    if (!source)
        return;
    const QString text = source->text();
    // Null means the source has no text. Leaving here keeps the current selection, which
    // insertText would replace.
    if (text.isNull())
        return;
    textCursor().insertText(text);
}

bool ScrTextEdit::indentLines(QKeyEvent *event)
{
    const QTextCursor cursor = textCursor();
    // False sends the key on to QTextEdit, so Tab with no selection, or with one inside a single
    // line, gets the standard handling.
    if (!spansBlocks(cursor))
        return false;
    QTextBlock first;
    QTextBlock last;
    selectedBlocks(cursor, first, last);
    QTextCursor edit(document());
    edit.beginEditBlock();
    // position() is read afresh for each block, so it already includes the tabs inserted in the
    // blocks above.
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        edit.setPosition(block.position());
        edit.insertText(QStringLiteral("\t"));
        if (block == last)
            break;
    }
    edit.endEditBlock();
    event->accept();
    return true;
}

// Works in two ways. Within one line it deletes back from the selection's start to a tab stop;
// over several lines it strips leading blanks from each line.
bool ScrTextEdit::unindent()
{
    // At least 1, because unindentCount divides by it.
    const int tabSize = qMax(1, Config::indentTabSize());
    const QTextCursor cursor = textCursor();
    if (!spansBlocks(cursor)) {
        const QTextBlock block = document()->findBlock(cursor.selectionStart());
        const QString s = block.text().left(cursor.selectionStart() - block.position());
        const int count = unindentCount(s, tabSize);
        if (count == 0)
            return true;
        QTextCursor edit = cursor;
        edit.beginEditBlock();
        if (edit.hasSelection()) {
            // The selection collapses to the start of its first word.
            edit.setPosition(cursor.selectionStart());
        }
        // The selection has been collapsed by now. With one still present, deletePreviousChar
        // would delete the selected text instead of one character.
        for (int i = 0; i < count; ++i)
            edit.deletePreviousChar();
        edit.endEditBlock();
        setTextCursor(edit);
        return true;
    }
    QTextBlock first;
    QTextBlock last;
    selectedBlocks(cursor, first, last);
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QString text = block.text();
        int remove = 0;
        // Strips one level by counting characters, not by tab stops. With tabSize 4, six leading
        // spaces lose four, two spaces and a tab lose all three, and two tabs lose one. A line
        // that starts with anything else stays as it is.
        if (text.startsWith(QString(tabSize, QLatin1Char(' ')))) {
            remove = tabSize;
        } else if (text.startsWith(QLatin1Char(' '))) {
            while (remove < text.size() && text.at(remove) == QLatin1Char(' '))
                ++remove;
            if (remove < text.size() && text.at(remove) == QLatin1Char('\t'))
                ++remove;
        } else if (text.startsWith(QLatin1Char('\t'))) {
            remove = 1;
        }
        if (remove > 0) {
            edit.setPosition(block.position());
            edit.setPosition(block.position() + remove, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
        if (block == last)
            break;
    }
    edit.endEditBlock();
    return true;
}

// The order of the steps matters: the popup must get its keys before Tab can indent, and QTextEdit
// must insert the character before the completion prefix is read.
void ScrTextEdit::keyPressEvent(QKeyEvent *event)
{
    // 1. The visible popup takes its keys.
    if (m_pCompleter && m_pCompleter->popup()->isVisible()) {
        // QCompleter passes the popup's keys to this widget first and acts on them itself only if
        // they come back ignored. Accepting them here would stop Enter from choosing an entry and
        // Escape from closing the popup.
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            event->ignore();
            return;
        default:
            break;
        }
    }
    // 2. Tab over several lines indents them, one undo step.
    if (event->key() == Qt::Key_Tab && indentLines(event))
        return;
    // 4. Shift+Tab never reaches the standard handling.
    if (event->key() == Qt::Key_Backtab) {
        unindent();
        event->accept();
        return;
    }
    // 5. Everything else, with completion.
    const bool shortcut = event->key() == Qt::Key_E && (event->modifiers() & Qt::ControlModifier);
    // Ctrl+E is kept from QTextEdit when there is a completer to serve it; without one it is an
    // ordinary key.
    if (!m_pCompleter || !shortcut)
        QTextEdit::keyPressEvent(event);
    if (!m_pCompleter)
        return;
    const bool ctrlOrShift = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    // Pressing Ctrl or Shift alone yields no text. Returning here leaves an open popup as it is
    // while the user reaches for a capital letter.
    if (ctrlOrShift && event->text().isEmpty())
        return;
    const bool hasModifier = event->modifiers() != Qt::NoModifier && !ctrlOrShift;
    const QString prefix = textUnderCursor();
    QAbstractItemView *popup = m_pCompleter->popup();
    // Typing must give a word of three characters: "ms" hides the popup, "msg" may show it. Keys
    // without text, such as the arrows, hide it too. Ctrl+E skips all of these tests.
    if (!shortcut
        && (hasModifier || event->text().isEmpty() || prefix.size() < 3
            || endOfWord().contains(event->text().right(1)))) {
        popup->hide();
        return;
    }
    // The first row is chosen only when the prefix has changed; otherwise the row the user has
    // moved to stays current.
    if (prefix != m_pCompleter->completionPrefix()) {
        m_pCompleter->setCompletionPrefix(prefix);
        popup->setCurrentIndex(m_pCompleter->completionModel()->index(0, 0));
    }
    QRect rect = cursorRect();
    // The popup takes its width from this rectangle, so it has to cover the longest entry and the
    // scroll bar.
    rect.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width());
    m_pCompleter->complete(rect);
    // A new line after Return keeps the previous line's indentation.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QTextBlock previous = textCursor().block().previous();
        if (previous.isValid()) {
            const QString text = previous.text();
            int n = 0;
            while (n < text.size() && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
                ++n;
            QTextCursor start = textCursor();
            start.movePosition(QTextCursor::StartOfBlock);
            start.insertText(text.left(n));
        }
    }
}

MarkerWidget::MarkerWidget(ScriptEditor *editor) : QWidget(editor), m_pEditor(editor)
{
    // Four digits and a margin.
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 20);
}

void MarkerWidget::mousePressEvent(QMouseEvent *event)
{
    // An ignored mouse event would travel on to the parent widget; accepting it ends it here. The
    // context menu event below is stopped in the same way.
    event->accept();
}

void MarkerWidget::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

void MarkerWidget::paintEvent(QPaintEvent *)
{
    ScrTextEdit *edit = m_pEditor->editor();
    // The scroll bar counts in pixels of the document, so its value is the document height hidden
    // above the view.
    const int y0 = edit->verticalScrollBar()->value();
    const int bottom = y0 + edit->viewport()->height();
    const int ascent = fontMetrics().ascent() + 1;
    QPainter painter(this);
    int number = 1;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next(), ++number) {
        const QTextLayout *layout = block.layout();
        const QPointF position = layout->position();
        const qreal height = layout->boundingRect().height();
        // A block wholly above the view is skipped but still counted, since continue runs the
        // loop's increment. Numbering starts at the first block on every paint.
        if (y0 > position.y() + height)
            continue;
        if (position.y() > bottom)
            break;
        const QString text = QString::number(number);
        // Right-aligned. drawText takes the baseline, hence the ascent: a block at 100 with the
        // view scrolled by 40 and an ascent of 12 is drawn at 72.
        painter.drawText(width() - fontMetrics().horizontalAdvance(text),
                         qRound(position.y()) - y0 + ascent, text);
    }
}

ScriptEditor::ScriptEditor()
{
    m_pEdit = new ScrTextEdit(this);
    m_pEdit->setObjectName(QStringLiteral("editor_textwidget"));
    // Without wrapping a block fills one visual line, so the numbers in the bar stand one per text
    // row.
    m_pEdit->setLineWrapMode(QTextEdit::NoWrap);
    m_pEdit->setAcceptRichText(false);
    m_pMarker = new MarkerWidget(this);
    m_pMarker->setObjectName(QStringLiteral("editor_markerwidget"));
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setSizeGripEnabled(false);
    m_pPosition = new QLabel(m_pStatusBar);
    m_pPosition->setObjectName(QStringLiteral("editor_poslabel"));
    m_pPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pPosition->setLineWidth(1);
    m_pPosition->setFixedHeight(m_pPosition->fontMetrics().height());
    m_pStatusBar->addPermanentWidget(m_pPosition, 0);
    // The label needs a first text here, as cursorPositionChanged sets it only once the cursor
    // moves.
    m_pPosition->setText(tr(" Line: %1 Col: %2").arg(1).arg(1));

    auto *layout = new QGridLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(9, 9, 9, 9);
    layout->addWidget(m_pMarker, 0, 0);
    layout->addWidget(m_pEdit, 0, 1);
    layout->addWidget(m_pStatusBar, 1, 1);
    setMinimumSize(1, 1);

    connect(m_pEdit->verticalScrollBar(), &QScrollBar::valueChanged, m_pMarker,
            qOverload<>(&QWidget::update));
    connect(m_pEdit, &QTextEdit::cursorPositionChanged, this, &ScriptEditor::cursorPositionChanged);
    connect(m_pEdit, &QTextEdit::textChanged, m_pMarker, qOverload<>(&QWidget::update));
    // modificationChanged fires when the modified flag flips, not on each edit: once at the first
    // change, and again when the document is marked unmodified. The connection belongs to the
    // present document, so giving the edit another one would cut it off.
    connect(m_pEdit->document(), &QTextDocument::modificationChanged, this,
            &ScriptEditor::scriptChanged);
    connect(m_pMarker, &MarkerWidget::markersChanged, this, &ScriptEditor::markersChanged);
}

ScriptEditor::~ScriptEditor()
{
    // The label is a child of the status bar and goes first. A deleted QObject leaves its parent's
    // child list, so nothing is deleted twice. The number bar is left to the QWidget destructor.
    delete m_pPosition;
    delete m_pStatusBar;
    delete m_pEdit;
}

bool ScriptEditor::isUndoAvailable() const
{
    return m_pEdit->document()->isUndoAvailable();
}

bool ScriptEditor::isRedoAvailable() const
{
    return m_pEdit->document()->isRedoAvailable();
}

bool ScriptEditor::isCopyAvailable() const
{
    return m_pEdit->textCursor().hasSelection();
}

void ScriptEditor::undo()
{
    m_pEdit->document()->undo();
}

void ScriptEditor::redo()
{
    m_pEdit->document()->redo();
}

bool ScriptEditor::gotoLine(int line)
{
    return TextSearch::gotoLine(m_pEdit, line);
}

bool ScriptEditor::find(const QString &text, bool caseSensitive, bool wholeWords, bool forward,
                        bool fromCursor)
{
    return TextSearch::find(m_pEdit, text, caseSensitive, wholeWords, forward, fromCursor);
}

bool ScriptEditor::replace(const QString &text, const QString &replacement, bool caseSensitive,
                           bool wholeWords, bool forward, bool fromCursor, bool all)
{
    return TextSearch::replace(m_pEdit, text, replacement, caseSensitive, wholeWords, forward,
                               fromCursor, all);
}

void ScriptEditor::cursorPositionChanged()
{
    int line = 1;
    int column = 1;
    // toPlainText turns each block separator into a single line feed, so the cursor's position is
    // also an index into this string. The whole text is copied on each cursor move.
    TextSearch::lineAndColumn(m_pEdit->toPlainText(), m_pEdit->textCursor().position(), line, column);
    m_pPosition->setText(tr(" Line: %1 Col: %2").arg(line).arg(column));
}

} // namespace Scripter
