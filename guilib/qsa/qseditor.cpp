/*
 * Wraps a plain text edit with a position label, highlighting and a completion list fed by an
 * interpreter. Key presses in the edit first pass eventFilter, which may open the list through
 * showCompletion; cursor changes then reach followCompletion by signal, and a chosen entry comes
 * back to insertCompletion. These steps share the completer's prefix, which has to equal the word
 * before the cursor when an entry is inserted. Without an interpreter, or with completion off, no
 * list is opened.
 */
#include "guilib/qsa/qseditor.h"
#include "guilib/qsa/config.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/qsa/scripterhighlighter.h"
#include "guilib/qsa/textsearch.h"
#include <QAbstractItemView>
#include <QCompleter>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringListModel>
#include <QVBoxLayout>

QSEditor::QSEditor(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pEdit = new QPlainTextEdit(this);
    m_pEdit->setObjectName(QStringLiteral("qseditor_textedit"));
    m_pEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_pEdit);
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setSizeGripEnabled(false);
    m_pPosition = new QLabel(this);
    m_pPosition->setObjectName(QStringLiteral("qseditor_poslabel"));
    m_pPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pStatusBar->addPermanentWidget(m_pPosition, 0);
    layout->addWidget(m_pStatusBar);
    m_pHighlighter = new ScripterHighlighter(m_pEdit, QStringLiteral("JavaScript"), QString());

    m_pCompleter = new QCompleter(this);
    m_pCompleter->setModel(new QStringListModel(m_pCompleter));
    m_pCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    m_pCompleter->setWrapAround(false);
    m_pCompleter->setWidget(m_pEdit);
    m_pCompleter->setCompletionMode(QCompleter::PopupCompletion);
    // The signal also exists with a model index as argument, so the text overload is picked
    // explicitly.
    connect(m_pCompleter, qOverload<const QString &>(&QCompleter::activated), this,
            &QSEditor::insertCompletion);
    m_pEdit->installEventFilter(this);

    connect(m_pEdit, &QPlainTextEdit::textChanged, this, &QSEditor::textChanged);
    connect(m_pEdit, &QPlainTextEdit::cursorPositionChanged, this, &QSEditor::updatePosition);
    connect(m_pEdit, &QPlainTextEdit::cursorPositionChanged, this, &QSEditor::followCompletion);
    // Both calls use members built above: the position label here, and the edit and highlighter in
    // readSettings. They have to stay at the end of the constructor.
    updatePosition();
    readSettings();
}

QSEditor::~QSEditor() = default;

void QSEditor::setText(const QString &text)
{
    // Replacing the whole text also clears the undo history, so undo cannot bring the former text
    // back.
    m_pEdit->setPlainText(text);
}

QString QSEditor::text() const
{
    return m_pEdit->toPlainText();
}

bool QSEditor::isUndoAvailable() const
{
    return m_pEdit->document()->isUndoAvailable();
}

bool QSEditor::isRedoAvailable() const
{
    return m_pEdit->document()->isRedoAvailable();
}

void QSEditor::undo() { m_pEdit->undo(); }
void QSEditor::redo() { m_pEdit->redo(); }
void QSEditor::cut() { m_pEdit->cut(); }
void QSEditor::copy() { m_pEdit->copy(); }
void QSEditor::paste() { m_pEdit->paste(); }

bool QSEditor::find(const QString &text, bool caseSensitive, bool wholeWords, bool forward,
                    bool fromCursor)
{
    return TextSearch::find(m_pEdit, text, caseSensitive, wholeWords, forward, fromCursor);
}

bool QSEditor::replace(const QString &text, const QString &replacement, bool caseSensitive,
                       bool wholeWords, bool forward, bool fromCursor, bool all)
{
    return TextSearch::replace(m_pEdit, text, replacement, caseSensitive, wholeWords, forward,
                               fromCursor, all);
}

bool QSEditor::gotoLine(int line)
{
    return TextSearch::gotoLine(m_pEdit, line);
}

void QSEditor::readSettings()
{
    const QFont font = Config::style(Config::kStandardStyle).font;
    m_pEdit->setFont(font);
    // The tab width is in pixels: with an "x" 8 pixels wide and a tab size of 4, stops are 32
    // pixels apart.
    m_pEdit->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char('x'))
                                * Config::indentTabSize());
    m_pEdit->setLineWrapMode(Config::wordWrap() ? QPlainTextEdit::WidgetWidth
                                                : QPlainTextEdit::NoWrap);
    // The flag is a copy, so a change in Config has no effect on this editor until the settings
    // are read again.
    m_completion = Config::completion();
    m_pHighlighter->updateStyles();
}

void QSEditor::setInterpreter(QSInterpreter *interpreter, QObject *context)
{
    Q_UNUSED(context);
    // The plain pointer is used on later key presses, so the interpreter has to outlive the editor
    // or be replaced here first. Null turns completion off.
    m_pInterpreter = interpreter;
}

void QSEditor::updatePosition()
{
    int line = 1;
    int column = 1;
    TextSearch::lineAndColumn(m_pEdit->toPlainText(), m_pEdit->textCursor().position(), line, column);
    m_pPosition->setText(tr(" Line: %1 Col: %2").arg(line).arg(column));
}

QString QSEditor::wordBeforeCursor() const
{
    const QTextCursor cursor = m_pEdit->textCursor();
    const QString line = cursor.block().text().left(cursor.positionInBlock());
    int start = int(line.size());
    // The dot counts as part of the word, so that an object and its member are matched as one
    // entry. With the cursor after "x = app.st" the result is "app.st"; after a space it is empty.
    while (start > 0
           && (line.at(start - 1).isLetterOrNumber() || line.at(start - 1) == QLatin1Char('_')
               || line.at(start - 1) == QLatin1Char('.')))
        --start;
    return line.mid(start);
}

QStringList QSEditor::completions() const
{
    QStringList words;
    if (!m_pInterpreter)
        return words;
    for (QObject *object : m_pInterpreter->transientObjects()) {
        const QString name = object->objectName();
        // Entries are built from the object name, so an object without one cannot be offered.
        if (name.isEmpty())
            continue;
        words << name;
        const QMetaObject *meta = object->metaObject();
        QStringList members;
        // Counting starts behind QObject's own methods, so inherited ones such as deleteLater are
        // not offered; the property loop does the same.
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // Methods end in "(" and properties do not, so an object "app" may give "app.start("
            // and "app.title".
            if (method.access() == QMetaMethod::Public && method.methodType() != QMetaMethod::Signal)
                members << name + QLatin1Char('.') + QString::fromLatin1(method.name()) + QLatin1Char('(');
        }
        for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
            members << name + QLatin1Char('.') + QString::fromLatin1(meta->property(i).name());
        // Overloads of a method share one name and would otherwise appear several times.
        members.removeDuplicates();
        members.sort(Qt::CaseInsensitive);
        words << members;
    }
    return words;
}

void QSEditor::showCompletion()
{
    // The cast relies on the constructor having set a QStringListModel.
    auto *model = static_cast<QStringListModel *>(m_pCompleter->model());
    // The words are collected anew each time the list opens, so objects added since then are
    // included. The model has to be filled before the prefix filters it, and row 0 below is the
    // first match, not the first word.
    model->setStringList(completions());
    m_pCompleter->setCompletionPrefix(wordBeforeCursor());
    m_pCompleter->popup()->setCurrentIndex(m_pCompleter->completionModel()->index(0, 0));
    QRect rect = m_pEdit->cursorRect();
    // The popup takes its width from this rectangle; the cursor's own width would leave no room
    // for the entries.
    rect.setWidth(m_pCompleter->popup()->sizeHintForColumn(0)
                  + m_pCompleter->popup()->verticalScrollBar()->sizeHint().width());
    m_pCompleter->complete(rect);
}

void QSEditor::followCompletion()
{
    // The open list follows what is typed (and the cursor): it narrows to
    // the word before the cursor and closes when nothing matches it or the
    // word has ended.
    QAbstractItemView *popup = m_pCompleter->popup();
    if (!popup->isVisible())
        return;
    const QString prefix = wordBeforeCursor();
    if (prefix.isEmpty()) {
        popup->hide();
        return;
    }
    // A cursor signal that leaves the word unchanged must not reset the list, or the highlighted
    // row would jump back to the first.
    if (prefix == m_pCompleter->completionPrefix())
        return;
    m_pCompleter->setCompletionPrefix(prefix);
    if (m_pCompleter->completionCount() == 0) {
        popup->hide();
        return;
    }
    popup->setCurrentIndex(m_pCompleter->completionModel()->index(0, 0));
}

void QSEditor::insertCompletion(const QString &completion)
{
    const QString prefix = m_pCompleter->completionPrefix();
    QTextCursor cursor = m_pEdit->textCursor();
    // The prefix is already in the text, so only the rest is added: for "app.st" and the entry
    // "app.start(" this inserts "art(". Matching ignores case, and the letters already typed keep
    // theirs.
    cursor.insertText(completion.mid(prefix.size()));
    m_pEdit->setTextCursor(cursor);
}

bool QSEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_pEdit || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (m_pCompleter->popup()->isVisible()) {
        switch (key->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            event->ignore();
            return true; // the popup takes them
        default:
            break;
        }
    }
    if (!m_completion || !m_pInterpreter)
        return false;
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::ControlModifier) {
        showCompletion();
        // Consuming the event keeps the space out of the text.
        return true;
    }
    if (key->text() == QLatin1String(".")) {
        // The dot is inserted by hand because the lookup below needs it in the text already. After
        // "app" the word becomes "app." and the object name "app", which is compared with regard
        // to case.
        m_pEdit->textCursor().insertText(QStringLiteral("."));
        const QString word = wordBeforeCursor();
        const QString object = word.left(word.size() - 1);
        for (QObject *candidate : m_pInterpreter->transientObjects()) {
            if (candidate->objectName() == object) {
                showCompletion();
                break;
            }
        }
        // The dot is already in the text, whether or not an object matched; passing the event on
        // would insert a second one.
        return true;
    }
    return false;
}
