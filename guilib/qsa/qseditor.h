#pragma once
#include <QStringList>
#include <QWidget>

class QCompleter;
class QLabel;
class QPlainTextEdit;
class QStatusBar;
class QSInterpreter;
class ScripterHighlighter;

// The JavaScript editor of the script development application: the plain
// text editor of the variable editors' script dialogs with JavaScript
// highlighting, a status bar with the cursor position, the settings of
// Config and completion of the objects an interpreter knows (Ctrl+Space, or
// a "." typed after an object's name, while completion is on; the list then
// narrows as the user types on and closes when the word ends). Find,
// replace and go-to-line take the arguments of the other script editors.
// GUI thread only.
class QSEditor : public QWidget
{
    Q_OBJECT
public:
    explicit QSEditor(QWidget *parent = nullptr);
    ~QSEditor() override;

    void setText(const QString &text);
    QString text() const;
    QPlainTextEdit *textEdit() const { return m_pEdit; }
    QStatusBar *statusBar() const { return m_pStatusBar; }
    QLabel *positionLabel() const { return m_pPosition; }
    ScripterHighlighter *highlighter() const { return m_pHighlighter; }

    bool isUndoAvailable() const;
    bool isRedoAvailable() const;

    bool find(const QString &text, bool caseSensitive, bool wholeWords, bool forward,
              bool fromCursor);
    bool replace(const QString &text, const QString &replacement, bool caseSensitive,
                 bool wholeWords, bool forward, bool fromCursor, bool all);
    bool gotoLine(int line);

    // Re-reads Config: font, tab stops, word wrap, styles, completion.
    void readSettings();
    // Completion then offers the interpreter's objects and their members;
    // `context` is not used. Not owned.
    void setInterpreter(QSInterpreter *interpreter, QObject *context);
    // What completion offers for the text before the cursor.
    QStringList completions() const;

public slots:
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();

signals:
    void textChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updatePosition();
    void showCompletion();
    void followCompletion();
    void insertCompletion(const QString &completion);
    QString wordBeforeCursor() const;

    QPlainTextEdit *m_pEdit;
    QStatusBar *m_pStatusBar;
    QLabel *m_pPosition;
    ScripterHighlighter *m_pHighlighter;
    QCompleter *m_pCompleter;
    QSInterpreter *m_pInterpreter = nullptr;
    bool m_completion = true;
};
