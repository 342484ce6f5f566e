#pragma once
#include <QList>
#include <QObject>

class QAction;
class QDockWidget;
class QMenu;
class QMenuBar;
class QToolBar;

namespace Scripter {

class AppleScriptEditor;
class EntryPointsCombo;
class JavaScriptEditor;
class ScripterWindow;
class VBScriptEditor;

// The menus, tool bars and actions of one package window: File, Edit,
// View, Search and Test menus beside the shared Window and Help menus, and
// the File, View, Edit and Test tool bars. It hands each action to the
// window, the package processor, the test runner or the core, keeps the
// edit actions in step with the editor in front, and turns the window's
// actions off while the window runs a test (Abort then on). GUI thread
// only.
class ScripterActions : public QObject
{
    Q_OBJECT
public:
    explicit ScripterActions(ScripterWindow *window);
    ~ScripterActions() override;

    QMenuBar *menuBar() const { return m_pMenuBar; }
    // "File toolset", "View toolset", "Edit toolset", "Test toolset".
    QList<QToolBar *> toolBars() const { return m_toolBars; }
    EntryPointsCombo *entryPointCombo() const { return m_pEntryPoints; }
    QMenu *testMenu() const { return m_pTestMenu; }

    QAction *saveAction() const { return m_pSave; }
    QAction *saveAsAction() const { return m_pSaveAs; }
    QList<QAction *> editActions() const { return m_editActions; } // undo, redo, copy, paste, delete
    QAction *findAction() const { return m_searchActions.at(0); }
    QAction *findNextAction() const { return m_searchActions.at(1); }
    QAction *findPrevAction() const { return m_searchActions.at(2); }
    QAction *replaceAction() const { return m_searchActions.at(3); }
    QAction *gotoLineAction() const { return m_searchActions.at(4); }
    QAction *preferencesAction() const { return m_pPreferences; }
    QAction *exportLogAction() const { return m_pExportLog; }
    QAction *clearLogAction() const { return m_pClearLog; }
    QAction *invokeAction() const { return m_pInvoke; }
    QAction *abortAction() const { return m_pAbort; }
    QAction *toolbarAction() const { return m_pToolbar; }
    QAction *declarFixtureAction() const { return m_pViewDeclarFixture; }
    QAction *fixtureViewAction() const { return m_pFixtureView; }

    void connectWithEditors(JavaScriptEditor *javaScript, VBScriptEditor *vbScript,
                            AppleScriptEditor *appleScript);
    void connectEditActions();
    void connectWithFixturePaneDock(QDockWidget *dock);
    void setActionsEnabled(bool enabled);

public slots:
    void updateEditActions(int index = 0);

protected slots:
    void fileSaveClick();
    void testInvokeEntryPointClick();
    void testAbortClick();
    void viewToolbarClick();

private:
    QAction *makeAction(const QString &text, const char *icon, const QString &toolTip);

    ScripterWindow *m_pWindow;
    QMenuBar *m_pMenuBar;
    QMenu *m_pTestMenu;
    QList<QToolBar *> m_toolBars;
    EntryPointsCombo *m_pEntryPoints;
    QAction *m_pSave;
    QAction *m_pSaveAs;
    QAction *m_pClose;
    QAction *m_pViewDeclarFixture;
    QAction *m_pViewProperties;
    QAction *m_pViewMessages;
    QAction *m_pToolbar;
    QList<QAction *> m_editActions;
    QAction *m_pPreferences;
    QList<QAction *> m_searchActions;
    QAction *m_pInvoke;
    QAction *m_pAbort;
    QAction *m_pExportLog;
    QAction *m_pClearLog;
    QAction *m_pFixtureView = nullptr;
};

} // namespace Scripter
