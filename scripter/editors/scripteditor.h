#pragma once
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

class QCompleter;
class QLabel;
class QStatusBar;

namespace Scripter {

class ScriptEditor;

// The text edit of the VBScript and AppleScript editors: plain-text paste,
// block indent with Tab and Shift+Tab, and completion of a word list
// (typed words of three or more characters, or Ctrl+E). GUI thread only.
class ScrTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ScrTextEdit(QWidget *parent);

    QCompleter *completer() const { return m_pCompleter; }
    // Installs the completer for `words` (";"-separated, empty entries
    // kept); `keywords` is not used.
    void initCompleter(const QString &words, const QString &keywords);
    QString textUnderCursor() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private slots:
    void insertCompletion(QString completion);

private:
    bool indentLines(QKeyEvent *event);
    bool unindent();

    QCompleter *m_pCompleter = nullptr;
};

// The line-number bar beside a script editor's text.
class MarkerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MarkerWidget(ScriptEditor *editor);

signals:
    void markersChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ScriptEditor *m_pEditor;
};

// The plain-text script editor: line numbers, the text edit and a status
// bar with the cursor's line and column. The language editors derive from
// it. find, replace and gotoLine take the arguments of the JavaScript
// editor's. GUI thread only.
class ScriptEditor : public QWidget
{
    Q_OBJECT
public:
    ScriptEditor();
    ~ScriptEditor() override;

    ScrTextEdit *editor() const { return m_pEdit; }
    QStatusBar *statusBar() const { return m_pStatusBar; }
    QLabel *positionLabel() const { return m_pPosition; }
    MarkerWidget *markerWidget() const { return m_pMarker; }

    bool isUndoAvailable() const;
    bool isRedoAvailable() const;
    bool isCopyAvailable() const;
    void undo();
    void redo();

    bool gotoLine(int line);
    bool find(const QString &text, bool caseSensitive, bool wholeWords, bool forward,
              bool fromCursor);
    bool replace(const QString &text, const QString &replacement, bool caseSensitive,
                 bool wholeWords, bool forward, bool fromCursor, bool all);

    virtual void updateHighlighting() = 0;
    virtual QStringList getFunctionsList() = 0;

signals:
    void markersChanged();
    void scriptChanged();

protected slots:
    void cursorPositionChanged();

private:
    ScrTextEdit *m_pEdit;
    MarkerWidget *m_pMarker;
    QStatusBar *m_pStatusBar;
    QLabel *m_pPosition;
};

} // namespace Scripter
