/*
 * Builds one window's commands once and shows the same action objects in menus and tool bars, so a
 * single setEnabled greys both places. The constructor needs a live core; the connect methods come
 * afterwards, once the editors and docks exist, and tie their signals to those actions. From then
 * on updateEditActions derives the edit state from the tab in front, and setActionsEnabled
 * switches between normal work and a test run. Edit actions, search actions and tool bars are
 * reached by list position, so the order in which they are built matters throughout.
 */
#include "scripter/shell/scripteractions.h"
#include "guilib/logview/logtableview.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include "scripter/test/entrypointsrunner.h"
#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>

namespace Scripter {

// The window is the QObject parent and deletes this object, and the actions parented to it go
// along. The menu bar and tool bars are children of the window instead.
ScripterActions::ScripterActions(ScripterWindow *window) : QObject(window), m_pWindow(window)
{
    CoreActions *core = ScripterCore::m_Instance->coreActions();
    m_pMenuBar = new QMenuBar(window);
    QMenu *file = m_pMenuBar->addMenu(tr("&File"));
    QMenu *edit = m_pMenuBar->addMenu(tr("&Edit"));
    QMenu *view = m_pMenuBar->addMenu(tr("&View"));
    // connectWithFixturePaneDock finds this menu again by its object name. If the two names
    // differ, the lookup gives null and the dock entries are left out without an error.
    view->setObjectName(QStringLiteral("ViewMenu"));
    QMenu *search = m_pMenuBar->addMenu(tr("&Search"));
    m_pTestMenu = m_pMenuBar->addMenu(tr("&Test"));
    // Adding an existing QMenu takes no ownership, so these two menus outlive this window's menu
    // bar and can serve other windows.
    m_pMenuBar->addMenu(core->windowMenu());
    m_pMenuBar->addMenu(core->helpMenu());
    file->setFocusPolicy(Qt::StrongFocus);
    m_pTestMenu->setFocusPolicy(Qt::StrongFocus);
    // A greyed entry point says why in its tool tip.
    m_pTestMenu->setToolTipsVisible(true);

    m_pSave = makeAction(tr("&Save"), ":/Images/Ui_scripter/img_Save.png", tr("Saves the current script package"));
    m_pSave->setShortcut(QKeySequence(tr("Ctrl+S")));
    // Both save actions share one slot, and the data tells them apart: fileSaveClick passes 0 for
    // Save and 1 for Save as to savePackage.
    m_pSave->setData(0);
    m_pSaveAs = makeAction(tr("Save &as..."), ":/Images/Ui_scripter/img_SaveAs.png",
                           tr("Saves the current script package as..."));
    m_pSaveAs->setData(1);
    m_pClose = new QAction(this);
    m_pClose->setShortcut(QKeySequence(tr("Ctrl+W")));
    m_pViewDeclarFixture = makeAction(tr("&View Declaration/Fixture pane"),
                                      ":/Images/Ui_scripter/img_DeclarFixture.png", QString());
    m_pViewProperties = makeAction(tr("Toggle &Properties pane"), ":/Images/Ui_scripter/img_Properties.png", QString());
    m_pViewMessages = makeAction(tr("Toggle &Messages pane"), ":/Images/Ui_scripter/img_Message.png", QString());
    m_pToolbar = new QAction(tr("&Toolbar"), this);
    m_pToolbar->setCheckable(true);
    // The menus, the tool bar and the enabling code use these positions as 0 undo, 1 redo, 2 copy,
    // 3 paste and 4 delete, so inserting a row in the middle shifts them all. QT_TR_NOOP only
    // marks the texts for translation; tr in the loop translates them, shortcuts included.
    const struct
    {
        const char *text;
        const char *key;
        const char *shortcut;
        const char *icon;
    } kEdits[] = {
        {QT_TR_NOOP("&Undo"), "EDIT_UNDO", QT_TR_NOOP("Ctrl+Z"), ":/Images/Ui_scripter/img_Undo.png"},
        {QT_TR_NOOP("&Redo"), "EDIT_REDO", QT_TR_NOOP("Ctrl+Y"), ":/Images/Ui_scripter/img_Redo.png"},
        {QT_TR_NOOP("&Copy"), "EDIT_COPY", QT_TR_NOOP("Ctrl+C"), ":/Images/Ui_scripter/img_Copy.png"},
        {QT_TR_NOOP("&Paste"), "EDIT_PASTE", QT_TR_NOOP("Ctrl+V"), ":/Images/Ui_scripter/img_Paste.png"},
        {QT_TR_NOOP("&Delete"), "EDIT_DELETE", QT_TR_NOOP("Del"), ":/Images/Ui_scripter/img_Delete.png"},
    };
    for (const auto &entry : kEdits) {
        QAction *action = makeAction(tr(entry.text), entry.icon, QString());
        // The key travels with the action, so a slot shared by all five can tell which one was
        // triggered.
        action->setData(QString::fromLatin1(entry.key));
        action->setShortcut(QKeySequence(tr(entry.shortcut)));
        m_editActions << action;
    }
    // The text is looked up in QMenuBar's translation context, not in this class's. The role lets
    // Qt move the item into the application menu on macOS.
    m_pPreferences = new QAction(QMenuBar::tr("Preferences"), this);
    m_pPreferences->setMenuRole(QAction::PreferencesRole);
    // The accessors read fixed positions, from findAction at 0 to gotoLineAction at 4, and the
    // Search menu takes the first four with mid(0, 4), so Goto line has to stay fifth.
    const struct
    {
        const char *text;
        const char *shortcut;
    } kSearch[] = {
        {QT_TR_NOOP("&Find"), QT_TR_NOOP("Ctrl+F")},
        {QT_TR_NOOP("Find &next"), QT_TR_NOOP("Ctrl+G")},
        {QT_TR_NOOP("Find &previous"), QT_TR_NOOP("Shift+Ctrl+G")},
        {QT_TR_NOOP("&Replace"), QT_TR_NOOP("Shift+Ctrl+F")},
        {QT_TR_NOOP("&Goto line"), QT_TR_NOOP("Ctrl+L")},
    };
    for (const auto &entry : kSearch) {
        auto *action = new QAction(tr(entry.text), this);
        action->setShortcut(QKeySequence(tr(entry.shortcut)));
        m_searchActions << action;
    }
    m_pInvoke = makeAction(tr("&Invoke entry point"), ":/Images/Ui_scripter/img_RunTest.png",
                           tr("Invoke entry point with the test fixture"));
    m_pAbort = makeAction(tr("&Abort"), ":/Images/Ui_scripter/img_Abort.png", tr("Aborts the current test run"));
    m_pExportLog = new GuiLib::ExportLogsAction(QIcon(QStringLiteral(":/Images/Ui_scripter/img_SaveAs.png")),
                                                tr("&Export log messages..."), this);
    m_pExportLog->setToolTip(tr("Export log messages"));
    m_pClearLog = makeAction(tr("&Clear log messages"), ":/Images/Ui_scripter/img_ClearLogs.png",
                             tr("Clear log messages"));

    connect(m_pSave, &QAction::triggered, this, &ScripterActions::fileSaveClick);
    connect(m_pSaveAs, &QAction::triggered, this, &ScripterActions::fileSaveClick);
    connect(m_pClose, &QAction::triggered, window, &QWidget::close);
    connect(m_pViewDeclarFixture, &QAction::triggered, window, &ScripterWindow::viewDeclarFixture);
    connect(m_pViewProperties, &QAction::triggered, window, &ScripterWindow::viewProperties);
    connect(m_pViewMessages, &QAction::triggered, window, &ScripterWindow::viewMessages);
    connect(m_pInvoke, &QAction::triggered, this, &ScripterActions::testInvokeEntryPointClick);
    connect(m_pAbort, &QAction::triggered, this, &ScripterActions::testAbortClick);
    // The pane is looked up at click time, so this works with a pane made after the constructor
    // and does nothing while there is none.
    connect(m_pExportLog, &QAction::triggered, this, [this] {
        if (ScripterMessagePane *pane = m_pWindow->messagePane())
            pane->exportLogs();
    });
    connect(m_pClearLog, &QAction::triggered, this, [this] {
        if (ScripterMessagePane *pane = m_pWindow->messagePane())
            pane->clearLogs();
    });
    connect(m_pPreferences, &QAction::triggered, this,
            [this] { ScripterCore::m_Instance->editPreferences(m_pWindow); });
    connect(m_pToolbar, &QAction::triggered, this, &ScripterActions::viewToolbarClick);

    m_pEntryPoints = new EntryPointsCombo(window);
    // Runs before Abort and the log actions are added below, so whatever it appends to the Test
    // menu stands above them.
    m_pEntryPoints->loadItemsLayout(m_pTestMenu, this);
    m_pEntryPoints->setToolTip(tr("Select entry point to be invoked"));
    m_pEntryPoints->setMinimumSize(200, 36);

    file->addActions({m_pSave, m_pSaveAs});
    core->addFileActions(file);
    edit->addActions({m_editActions.at(0), m_editActions.at(1)});
    edit->addSeparator();
    edit->addActions({m_editActions.at(2), m_editActions.at(3), m_editActions.at(4)});
    edit->addSeparator();
    edit->addAction(m_pPreferences);
    view->addActions({m_pViewDeclarFixture, m_pViewProperties, m_pViewMessages});
    view->addSeparator();
    view->addAction(m_pToolbar);
    search->addActions(m_searchActions.mid(0, 4));
    search->addSeparator();
    // The fifth search action, set apart from the four that find or replace text.
    search->addAction(gotoLineAction());
    m_pTestMenu->addAction(m_pAbort);
    m_pTestMenu->addSeparator();
    m_pTestMenu->addActions({m_pExportLog, m_pClearLog});

    const QStringList titles = {tr("File toolset"), tr("View toolset"), tr("Edit toolset"), tr("Test toolset")};
    // The order of the titles fixes the indices used below and in connectWithFixturePaneDock: 0
    // file, 1 view, 2 edit, 3 test.
    for (const QString &title : titles) {
        auto *bar = new QToolBar(title, window);
        // One name for all four, the name the stored window layouts know.
        bar->setObjectName(QStringLiteral("FileToolset"));
        bar->setMovable(false);
        bar->setIconSize(QSize(32, 32));
        m_toolBars.append(bar);
    }
    m_toolBars[0]->setFocusPolicy(Qt::StrongFocus);
    m_toolBars[3]->setFocusPolicy(Qt::StrongFocus);
    m_toolBars[0]->addActions({core->newAction(), core->openAction(), m_pSave});
    m_toolBars[1]->addActions({m_pViewDeclarFixture, m_pViewProperties, m_pViewMessages});
    m_toolBars[2]->addActions({m_editActions.at(0), m_editActions.at(1)});
    m_toolBars[2]->addSeparator();
    m_toolBars[2]->addActions({m_editActions.at(2), m_editActions.at(3), m_editActions.at(4)});
    m_toolBars[3]->addWidget(m_pEntryPoints);
    m_toolBars[3]->addActions({m_pInvoke, m_pAbort});
    // Close is put in no menu or tool bar here, so the window itself has to hold the action for
    // its shortcut to work.
    window->addAction(m_pClose);

    const bool shown = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_TOOLBAR, true).toBool();
    // setChecked emits toggled but not triggered, and viewToolbarClick is connected to triggered,
    // so showing the stored state does not flip it. With nothing stored the bars start visible.
    m_pToolbar->setChecked(shown);
    for (QToolBar *bar : std::as_const(m_toolBars))
        bar->setVisible(shown);
    // Abort runs opposite to the other actions: it stays off until setActionsEnabled(false).
    m_pAbort->setEnabled(false);
}

ScripterActions::~ScripterActions() = default;

QAction *ScripterActions::makeAction(const QString &text, const char *icon, const QString &toolTip)
{
    // An empty tip is not set, so QAction falls back to one made from its text: "&Undo" shows as
    // "Undo".
    auto *action = new QAction(QIcon(QString::fromLatin1(icon)), text, this);
    if (!toolTip.isEmpty())
        action->setToolTip(toolTip);
    return action;
}

void ScripterActions::connectWithEditors(JavaScriptEditor *javaScript, VBScriptEditor *vbScript,
                                         AppleScriptEditor *appleScript)
{
    // A text change in any of the three editors reaches the combo's setUpdateItemEnabled, here for
    // JavaScript and in the loop for the other two.
    connect(javaScript->textEdit(), &QPlainTextEdit::textChanged, m_pEntryPoints,
            &EntryPointsCombo::setUpdateItemEnabled);
    connect(javaScript, &JavaScriptEditor::undoAvailable, m_editActions.at(0), &QAction::setEnabled);
    connect(javaScript, &JavaScriptEditor::redoAvailable, m_editActions.at(1), &QAction::setEnabled);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (ScriptEditor *editor : {static_cast<ScriptEditor *>(vbScript), static_cast<ScriptEditor *>(appleScript)}) {
        connect(editor->editor(), &QTextEdit::textChanged, m_pEntryPoints, &EntryPointsCombo::setUpdateItemEnabled);
        // The flag describes the editor that sent it, which may not be the one in front, so it is
        // dropped and the state is read again from the current tab.
        connect(editor->editor(), &QTextEdit::undoAvailable, this, [this](bool) { updateEditActions(); });
        connect(editor->editor(), &QTextEdit::redoAvailable, this, [this](bool) { updateEditActions(); });
        connect(editor->editor(), &QTextEdit::copyAvailable, this, [this](bool) { updateEditActions(); });
    }
}

void ScripterActions::connectEditActions()
{
    // UniqueConnection allows this method to be called again; otherwise one click would reach
    // editActionClicked once per call.
    for (QAction *action : std::as_const(m_editActions))
        connect(action, &QAction::triggered, m_pWindow, &ScripterWindow::editActionClicked, Qt::UniqueConnection);
    updateEditActions();
}

void ScripterActions::connectWithFixturePaneDock(QDockWidget *dock)
{
    QMenu *view = m_pMenuBar->findChild<QMenu *>(QStringLiteral("ViewMenu"));
    m_pFixtureView = dock->toggleViewAction();
    m_pEntryPoints->setFixturePaneAction(m_pFixtureView);
    if (view) {
        // All four docks must exist by now, since each is dereferenced for its toggle action.
        for (QDockWidget *pane : {m_pWindow->declarationDock(), m_pWindow->fixtureDock(),
                                  m_pWindow->propertiesDock(), m_pWindow->messagesDock()})
            view->addAction(pane->toggleViewAction());
    }
    // toggled also fires when the check state changes from code, not just on a click, so the Test
    // tool bar and the combo's actions follow every change.
    connect(m_pFixtureView, &QAction::toggled, m_toolBars[3], &QWidget::setEnabled);
    connect(m_pFixtureView, &QAction::toggled, m_pEntryPoints, &EntryPointsCombo::setEnabledActions);
}

void ScripterActions::setActionsEnabled(bool enabled)
{
    // Paste, at index 3, takes the flag directly because updateEditActions never touches it. The
    // other four depend on the editor, so they are recomputed when enabling and simply switched
    // off when disabling.
    for (QAction *action : {m_pSave, m_pSaveAs, m_pViewDeclarFixture, m_pViewProperties, m_pViewMessages,
                            m_editActions.at(3)})
        action->setEnabled(enabled);
    if (enabled) {
        updateEditActions();
    } else {
        for (int i : {0, 1, 2, 4})
            m_editActions.at(i)->setEnabled(false);
    }
    for (QAction *action : std::as_const(m_searchActions))
        action->setEnabled(enabled);
    m_pEntryPoints->setEnabled(enabled);
    // Invoke is only switched off here; when enabling, this method does not set it but calls
    // updateAvailability.
    if (!enabled) {
        m_pEntryPoints->setEnabledActions(false);
        m_pInvoke->setEnabled(false);
    }
    for (QAction *action : {m_pExportLog, m_pClearLog, m_pPreferences, m_pToolbar})
        action->setEnabled(enabled);
    // updateEditActions has already made this call above, but at that point the combo was still to
    // be enabled.
    if (enabled)
        m_pEntryPoints->updateAvailability(true);
    // Quit is turned on for either value, so a test run does not block it.
    ScripterCore::m_Instance->coreActions()->quitAction()->setEnabled(true);
    m_pAbort->setEnabled(!enabled);
}

void ScripterActions::updateEditActions(int)
{
    // The slot's argument is ignored and the tab widget is asked instead, so it gives the same
    // result from any signal. Tab 0 is JavaScript; if scriptEditor gives null for another tab, the
    // edit actions keep their state and only the combo is updated.
    const int current = m_pWindow->editorTabs()->currentIndex();
    if (current == 0) {
        JavaScriptEditor *editor = m_pWindow->javaScriptEditor();
        m_editActions[0]->setEnabled(editor->isUndoAvailable());
        m_editActions[1]->setEnabled(editor->isRedoAvailable());
        // Copy and delete stay on for JavaScript whatever is selected, while the other editors
        // must have something to copy.
        m_editActions[2]->setEnabled(true);
        m_editActions[4]->setEnabled(true);
    } else if (ScriptEditor *editor = m_pWindow->scriptEditor(current)) {
        m_editActions[0]->setEnabled(editor->isUndoAvailable());
        m_editActions[1]->setEnabled(editor->isRedoAvailable());
        m_editActions[2]->setEnabled(editor->isCopyAvailable());
        m_editActions[4]->setEnabled(editor->isCopyAvailable());
    }
    if (m_pEntryPoints)
        m_pEntryPoints->updateAvailability(true);
}

void ScripterActions::fileSaveClick()
{
    // The data is read from the triggering action, so a direct call, which has no sender, saves
    // nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    ScripterCore::m_Instance->packageProcessor()->savePackage(m_pWindow, action->data().toInt());
}

void ScripterActions::testInvokeEntryPointClick()
{
    EntryPointsRunner *runner = ScripterCore::m_Instance->entryPointsRunner();
    // The runner belongs to the core, so a run started from another window also stops this one.
    // The message gets the file name of the running package, or an empty name if the runner
    // reports no window.
    if (runner->isTestRunning()) {
        ScripterWindow *running = runner->getCurWindow();
        ScripterCore::m_Instance->sendLogMessage(
            2, QStringLiteral("'%1' is in progress now"), QString(), QString(), QString(),
            running ? QFileInfo(running->packagePath()).fileName() : QString());
        return;
    }
    ScriptTest test = TestNone;
    // Invoke runs the test selected in the combo. Any other action carries its test as a number:
    // data 2 gives ScriptTest(2), and missing data converts to 0.
    if (sender() == m_pInvoke) {
        test = m_pEntryPoints->getCurTest();
    } else if (auto *action = qobject_cast<QAction *>(sender())) {
        test = ScriptTest(action->data().toInt());
    } else {
        return;
    }
    runner->runTest(test, m_pWindow);
}

void ScripterActions::testAbortClick()
{
    ScripterCore::m_Instance->entryPointsRunner()->abortTest();
}

void ScripterActions::viewToolbarClick()
{
    // The new state is the opposite of the stored one and is not read from the check mark: stored
    // true, or nothing stored, gives false, which is saved and then applied to the four bars.
    const bool shown = !ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_TOOLBAR, true).toBool();
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_TOOLBAR, shown);
    for (QToolBar *bar : std::as_const(m_toolBars))
        bar->setVisible(shown);
}

} // namespace Scripter
