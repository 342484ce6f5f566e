#pragma once
#include "guilib/qsa/qseditor.h"
#include "scripter/editors/scripteditor.h"
#include <memory>

class QSAEnvironment;
class QSInterpreter;
class ScripterHighlighter;
class Environment;
class Job;
class Wendro;
namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

namespace Scripter {

class ScripterWindow;

// The completion list of the VBScript and AppleScript editors: the entry
// points with their arguments, ";"-separated.
QString entryPointCompletions();

// The JavaScript editor: the QSA editor with a scratch interpreter that
// knows a flow element ("s"), a job ("job") and the environment ("e") so
// that completion offers their members. GUI thread only.
class JavaScriptEditor : public QSEditor
{
    Q_OBJECT
public:
    // `window` (may be null) is the parent and is marked modified on edits.
    explicit JavaScriptEditor(ScripterWindow *window);
    ~JavaScriptEditor() override;

    // The functions the program declares at its top level (nothing runs).
    QStringList getFunctionsList();
    QSInterpreter *scratchInterpreter() const { return m_pInterpreter; }

public slots:
    void setEmptyScript();
    void isUndoRedoAvailable();

signals:
    void undoAvailable(bool isAvailable);
    void redoAvailable(bool isAvailable);
    void scriptChanged();

private:
    ScripterWindow *m_pWindow;
    DVCore::Flow *m_pFlow;
    DVCore::IJT *m_pTicket;
    QSInterpreter *m_pInterpreter;
    QSAEnvironment *m_pEnvironment;
    std::unique_ptr<Wendro> m_pElement;
    std::unique_ptr<Job> m_pJob;
    std::unique_ptr<Environment> m_pEnvironmentObject;
};

// The VBScript editor: VBScript highlighting and the entry-point
// completion; it offers no entry points to test.
class VBScriptEditor : public ScriptEditor
{
    Q_OBJECT
public:
    VBScriptEditor();
    ~VBScriptEditor() override;

    void setEmptyScript();
    void updateHighlighting() override;
    QStringList getFunctionsList() override;
    ScripterHighlighter *highlighter() const { return m_pHighlighter; }

private:
    ScripterHighlighter *m_pHighlighter;
};

// The AppleScript editor: AppleScript highlighting, the entry-point
// completion and the entry-point handlers the program defines.
class AppleScriptEditor : public ScriptEditor
{
    Q_OBJECT
public:
    AppleScriptEditor();
    ~AppleScriptEditor() override;

    void setEmptyScript();
    void updateHighlighting() override;
    QStringList getFunctionsList() override;
    ScripterHighlighter *highlighter() const { return m_pHighlighter; }

    // The entry-point handlers of an AppleScript text, in the order of the
    // entry-point names; block comments ("(*" to "*)", each by itself) are
    // passed over.
    static QStringList entryPoints(const QString &program);

private:
    ScripterHighlighter *m_pHighlighter;
};

// Applies the configured tab size to a text edit in the standard style's
// font.
void applyTabStops(QTextEdit *edit);

} // namespace Scripter
