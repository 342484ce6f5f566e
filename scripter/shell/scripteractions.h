#pragma once
#include <QList>
#include <QObject>

class QAction;
class QComboBox;
class QDockWidget;
class QMenu;
class QMenuBar;
class QToolBar;

namespace Scripter {

class AppleScriptEditor;
class JavaScriptEditor;
class ScripterWindow;
class VBScriptEditor;

// The menus, tool bars and actions of one package window. Stand-in until
// the window actions arrive: the File, Edit, View, Test, Window and Help
// menus and the four tool bars are real and drive the window's editors,
// search dialogs, panes and preferences; Save and Save as go to the package
// processor's stand-in save, and the entry-point box lists the program's
// entry points without running them. GUI thread only.
class ScripterActions : public QObject
{
    Q_OBJECT
public:
    explicit ScripterActions(ScripterWindow *window);
    ~ScripterActions() override;

    QMenuBar *menuBar() const { return m_pMenuBar; }
    // "File toolset", "Edit toolset", "View toolset", "Test toolset".
    QList<QToolBar *> toolBars() const { return m_toolBars; }
    QComboBox *entryPointCombo() const { return m_pEntryPoints; }

    QAction *saveAction() const { return m_pSave; }
    QAction *saveAsAction() const { return m_pSaveAs; }
    QList<QAction *> editActions() const { return m_editActions; } // undo, redo, copy, paste, delete
    QAction *findAction() const { return m_pFind; }
    QAction *findNextAction() const { return m_pFindNext; }
    QAction *findPrevAction() const { return m_pFindPrev; }
    QAction *replaceAction() const { return m_pReplace; }
    QAction *gotoLineAction() const { return m_pGotoLine; }
    QAction *preferencesAction() const { return m_pPreferences; }
    QAction *exportLogAction() const { return m_pExportLog; }
    QAction *clearLogAction() const { return m_pClearLog; }
    QAction *fixtureViewAction() const { return m_pFixtureView; }

    void connectWithEditors(JavaScriptEditor *javaScript, VBScriptEditor *vbScript,
                            AppleScriptEditor *appleScript);
    void connectEditActions();
    void connectWithFixturePaneDock(QDockWidget *dock);
    void setActionsEnabled(bool enabled);
    // Lists the entry points of the current program.
    void updateEntryPoints();

public slots:
    void updateEditActions(int tab);

private:
    QAction *makeEditAction(const QString &text, const QString &data, const QKeySequence &key);

    ScripterWindow *m_pWindow;
    QMenuBar *m_pMenuBar;
    QList<QToolBar *> m_toolBars;
    QComboBox *m_pEntryPoints;
    QMenu *m_pFileMenu;
    QAction *m_pSave;
    QAction *m_pSaveAs;
    QList<QAction *> m_editActions;
    QAction *m_pFind;
    QAction *m_pFindNext;
    QAction *m_pFindPrev;
    QAction *m_pReplace;
    QAction *m_pGotoLine;
    QAction *m_pPreferences;
    QAction *m_pExportLog;
    QAction *m_pClearLog;
    QAction *m_pFixtureView = nullptr;
    QList<QAction *> m_all;
};

} // namespace Scripter
