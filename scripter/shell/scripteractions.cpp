#include "scripter/shell/scripteractions.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterwindow.h"
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>

namespace Scripter {

ScripterActions::ScripterActions(ScripterWindow *window) : QObject(window), m_pWindow(window)
{
    CoreActions *core = ScripterCore::m_Instance->coreActions();
    m_pMenuBar = new QMenuBar(window);

    m_pFileMenu = m_pMenuBar->addMenu(tr("&File"));
    m_pSave = new QAction(tr("&Save"), this);
    m_pSave->setShortcut(QKeySequence::Save);
    m_pSave->setData(0);
    m_pSaveAs = new QAction(tr("Save &as..."), this);
    m_pSaveAs->setData(1);
    m_pFileMenu->addAction(m_pSave);
    m_pFileMenu->addAction(m_pSaveAs);
    core->addFileActions(m_pFileMenu);
    for (QAction *save : {m_pSave, m_pSaveAs}) {
        connect(save, &QAction::triggered, this, [this, save] {
            ScripterCore::m_Instance->packageProcessor()->savePackage(m_pWindow, save->data().toInt());
        });
    }

    QMenu *edit = m_pMenuBar->addMenu(tr("&Edit"));
    m_editActions << makeEditAction(tr("&Undo"), QStringLiteral("EDIT_UNDO"), QKeySequence::Undo)
                  << makeEditAction(tr("&Redo"), QStringLiteral("EDIT_REDO"), QKeySequence::Redo)
                  << makeEditAction(tr("&Copy"), QStringLiteral("EDIT_COPY"), QKeySequence::Copy)
                  << makeEditAction(tr("&Paste"), QStringLiteral("EDIT_PASTE"), QKeySequence::Paste)
                  << makeEditAction(tr("&Delete"), QStringLiteral("EDIT_DELETE"), QKeySequence());
    edit->addActions(m_editActions);
    edit->addSeparator();
    m_pFind = new QAction(tr("&Find"), this);
    m_pFind->setShortcut(QKeySequence::Find);
    m_pFindNext = new QAction(tr("Find &next"), this);
    m_pFindNext->setShortcut(QKeySequence::FindNext);
    m_pFindPrev = new QAction(tr("Find &previous"), this);
    m_pFindPrev->setShortcut(QKeySequence::FindPrevious);
    m_pReplace = new QAction(tr("&Replace"), this);
    m_pGotoLine = new QAction(tr("&Goto line"), this);
    m_pGotoLine->setShortcut(QKeySequence(tr("Ctrl+L")));
    edit->addActions({m_pFind, m_pFindNext, m_pFindPrev, m_pReplace, m_pGotoLine});
    edit->addSeparator();
    m_pPreferences = new QAction(tr("Pre&ferences..."), this);
    m_pPreferences->setMenuRole(QAction::PreferencesRole);
    edit->addAction(m_pPreferences);
    connect(m_pPreferences, &QAction::triggered, this,
            [this] { ScripterCore::m_Instance->editPreferences(m_pWindow); });

    QMenu *view = m_pMenuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));

    QMenu *test = m_pMenuBar->addMenu(tr("&Test"));
    m_pExportLog = new QAction(tr("&Export log messages..."), this);
    m_pClearLog = new QAction(tr("&Clear log messages"), this);
    test->addAction(m_pExportLog);
    test->addAction(m_pClearLog);
    connect(m_pExportLog, &QAction::triggered, this, [this] {
        if (ScripterMessagePane *pane = m_pWindow->messagePane())
            pane->exportLogs();
    });
    connect(m_pClearLog, &QAction::triggered, this, [this] {
        if (ScripterMessagePane *pane = m_pWindow->messagePane())
            pane->clearLogs();
    });

    m_pMenuBar->addMenu(core->windowMenu());
    m_pMenuBar->addMenu(core->helpMenu());

    const QStringList bars = {tr("File toolset"), tr("Edit toolset"), tr("View toolset"),
                              tr("Test toolset")};
    for (const QString &title : bars) {
        auto *bar = new QToolBar(title, window);
        bar->setObjectName(title);
        m_toolBars.append(bar);
    }
    m_toolBars[0]->addActions({core->newAction(), core->openAction(), m_pSave});
    m_toolBars[1]->addActions(m_editActions);
    m_toolBars[1]->addAction(m_pFind);
    m_pEntryPoints = new QComboBox(window);
    m_pEntryPoints->setObjectName(QStringLiteral("EntryPointCombo"));
    m_pEntryPoints->setMinimumContentsLength(20);
    m_toolBars[3]->addWidget(m_pEntryPoints);
    m_all << m_pSave << m_pSaveAs << m_editActions << m_pFind << m_pFindNext << m_pFindPrev
          << m_pReplace << m_pGotoLine << m_pPreferences << m_pExportLog << m_pClearLog;
}

ScripterActions::~ScripterActions() = default;

QAction *ScripterActions::makeEditAction(const QString &text, const QString &data,
                                         const QKeySequence &key)
{
    auto *action = new QAction(text, this);
    action->setData(data);
    if (!key.isEmpty())
        action->setShortcut(key);
    connect(action, &QAction::triggered, m_pWindow, &ScripterWindow::editActionClicked);
    return action;
}

void ScripterActions::connectWithEditors(JavaScriptEditor *javaScript, VBScriptEditor *vbScript,
                                         AppleScriptEditor *appleScript)
{
    connect(javaScript, &JavaScriptEditor::undoAvailable, this, [this](bool) { updateEditActions(-1); });
    connect(javaScript, &JavaScriptEditor::redoAvailable, this, [this](bool) { updateEditActions(-1); });
    for (ScriptEditor *editor : {static_cast<ScriptEditor *>(vbScript), static_cast<ScriptEditor *>(appleScript)}) {
        connect(editor->editor(), &QTextEdit::undoAvailable, this, [this](bool) { updateEditActions(-1); });
        connect(editor->editor(), &QTextEdit::redoAvailable, this, [this](bool) { updateEditActions(-1); });
        connect(editor->editor(), &QTextEdit::copyAvailable, this, [this](bool) { updateEditActions(-1); });
    }
    connect(javaScript->textEdit(), &QPlainTextEdit::copyAvailable, this, [this](bool) { updateEditActions(-1); });
}

void ScripterActions::connectEditActions()
{
    updateEditActions(m_pWindow->editorTabs()->currentIndex());
}

void ScripterActions::connectWithFixturePaneDock(QDockWidget *dock)
{
    // The View menu: the four panes' view actions, added as their docks
    // arrive; the fixture's also switches the test tool bar.
    QMenu *view = m_pMenuBar->findChild<QMenu *>(QStringLiteral("ViewMenu"));
    m_pFixtureView = dock->toggleViewAction();
    if (view)
        view->addAction(m_pFixtureView);
    connect(m_pFixtureView, &QAction::toggled, this, [this](bool on) {
        m_toolBars[3]->setEnabled(on);
        m_pEntryPoints->setEnabled(on);
    });
}

void ScripterActions::setActionsEnabled(bool enabled)
{
    for (QAction *action : std::as_const(m_all))
        action->setEnabled(enabled);
    ScripterCore::m_Instance->coreActions()->quitAction()->setEnabled(true);
    if (enabled)
        updateEditActions(-1);
}

void ScripterActions::updateEditActions(int tab)
{
    const int current = m_pWindow->editorTabs()->currentIndex();
    bool undo = false;
    bool redo = false;
    bool copy = false;
    if (current == 0) {
        JavaScriptEditor *editor = m_pWindow->javaScriptEditor();
        undo = editor->isUndoAvailable();
        redo = editor->isRedoAvailable();
        copy = editor->textEdit()->textCursor().hasSelection();
    } else if (ScriptEditor *editor = m_pWindow->scriptEditor(current)) {
        undo = editor->isUndoAvailable();
        redo = editor->isRedoAvailable();
        copy = editor->isCopyAvailable();
    }
    m_editActions[0]->setEnabled(undo);
    m_editActions[1]->setEnabled(redo);
    m_editActions[2]->setEnabled(copy);
    m_editActions[4]->setEnabled(copy);
    // A tab change (not every edit) lists the entry points again.
    if (tab >= 0)
        updateEntryPoints();
}

void ScripterActions::updateEntryPoints()
{
    const int current = m_pWindow->editorTabs()->currentIndex();
    QStringList names;
    if (current == 0)
        names = m_pWindow->javaScriptEditor()->getFunctionsList();
    else if (ScriptEditor *editor = m_pWindow->scriptEditor(current))
        names = editor->getFunctionsList();
    const QSignalBlocker blocker(m_pEntryPoints);
    m_pEntryPoints->clear();
    m_pEntryPoints->addItem(tr("Entry points"));
    m_pEntryPoints->addItems(names);
}

} // namespace Scripter
