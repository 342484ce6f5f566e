/*
 * Builds one package window, with three script editors in tabs and dock panes around them, and
 * links it to the shared core. Edits reach scriptChangedHandler, which sets the window's modified
 * flag and the tab marks; loading and resetting switch those connections off so that they don't
 * count as edits. The layout is read from the settings when the window is built and written back
 * when it closes. During a test a timer asks the runner for the end and then enables the window
 * again. Closing ends the window's own test, stores the layout, settles unsaved work and finally
 * hands the window to the package processor.
 */
#include "scripter/shell/scripterwindow.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "guilib/logview/logheaderview.h"
#include "guilib/logview/logtableview.h"
#include "guilib/property/propertiesexplorer.h"
#include "platform/instance/handover.h"
#include "scripter/declaration/declaration.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/editors/searchdialogs.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/test/entrypointscombo.h"
#include "scripter/test/entrypointsrunner.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace Scripter {

// Grows with each window and is not lowered when one closes, so a number is not reused within a
// run. The first window gets 0.
int ScripterWindow::m_WndCounter = 0;

namespace {

// How often a window under test asks whether its test has ended.
constexpr int kTestPollMs = 300;

// In tab order: 0 is JavaScript, 1 VBScript and 2 AppleScript. Other methods of the window rely on
// the same numbers.
const char *const kTabIcons[] = {":/Images/Ui_scripter/img_JavaScript.png",
                                 ":/Images/Ui_scripter/img_VBScript.png",
                                 ":/Images/Ui_scripter/img_AppleScript.png"};

// The object name is the key under which saveState and restoreState know the dock; a changed name
// would lose the pane's stored place.
QDockWidget *makeDock(const QString &title, const QString &name, QWidget *parent)
{
    auto *dock = new QDockWidget(title, parent);
    dock->setObjectName(name);
    dock->setMinimumSize(150, 100);
    return dock;
}

QString productName()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom);
}

} // namespace

// The order matters: the docks and tabs exist before the actions that are connected to them, and
// the actions before layoutWindow, which hands them the editors. The search dialogs follow, and
// updateWindow comes last because it needs the declaration and fixture panes.
ScripterWindow::ScripterWindow() : m_windowNumber(m_WndCounter++)
{
    m_pDeclarationDock = makeDock(tr("Declaration pane"), QStringLiteral("DeclarationPane"), this);
    m_pFixtureDock = makeDock(tr("Fixture pane"), QStringLiteral("FixturePane"), this);
    m_pPropertiesDock = makeDock(tr("Properties pane"), QStringLiteral("PropertiesPane"), this);
    m_pMessagesDock = makeDock(tr("Messages pane"), QStringLiteral("MessagesPane"), this);
    m_pTabs = new QTabWidget(this);
    setCentralWidget(m_pTabs);

    connect(ScripterCore::m_Instance, &ScripterCore::preferensesChanged, this,
            &ScripterWindow::applyPreferences);

    m_pActions = new ScripterActions(this);
    setMenuBar(m_pActions->menuBar());
    for (QToolBar *bar : m_pActions->toolBars())
        addToolBar(bar);
    m_pActions->connectWithFixturePaneDock(m_pFixtureDock);

    layoutWindow();
    // Connected after layoutWindow, so that adding the three tabs does not call updateEditActions
    // on a half-built window.
    connect(m_pTabs, &QTabWidget::currentChanged, m_pActions, &ScripterActions::updateEditActions);

    m_pFind = new Ui::SFindText(this);
    connect(m_pActions->findAction(), &QAction::triggered, this, &ScripterWindow::showFindDlg);
    connect(m_pFind->pbFind, &QPushButton::clicked, this, &ScripterWindow::searchFind);
    connect(m_pActions->findNextAction(), &QAction::triggered, this, &ScripterWindow::searchFindNext);
    connect(m_pActions->findPrevAction(), &QAction::triggered, this, &ScripterWindow::searchFindPrev);
    m_pReplace = new Ui::SReplaceText(this);
    connect(m_pActions->replaceAction(), &QAction::triggered, this, [this] {
        m_pReplace->show();
        m_pReplace->raise();
    });
    // The lambda fixes the argument at false; connected directly, the button's checked state would
    // arrive as the `all` argument.
    connect(m_pReplace->pbReplace, &QPushButton::clicked, this, [this] { searchReplace(false); });
    connect(m_pReplace->pbReplaceAll, &QPushButton::clicked, this, &ScripterWindow::searchReplaceAll);
    m_pGotoLine = new Ui::SGotoLine(this);
    connect(m_pActions->gotoLineAction(), &QAction::triggered, this, [this] {
        m_pGotoLine->show();
        m_pGotoLine->raise();
    });
    connect(m_pGotoLine->pbGoto, &QPushButton::clicked, this, &ScripterWindow::searchGotoLine);
    updateWindow();
}

ScripterWindow::~ScripterWindow()
{
    if (m_testTimer)
        killTimer(m_testTimer);
}

// Called once, from the constructor. It creates the editors and panes, then brings back the stored
// layout, and needs m_pActions, m_pTabs and the core's log database path to be ready.
void ScripterWindow::layoutWindow()
{
    setMinimumSize(800, 600);
    m_pJavaScript = new JavaScriptEditor(this);
    // Made without a parent; addTab below gives both editors to the tab widget, which then owns
    // them.
    m_pVBScript = new VBScriptEditor();
    m_pAppleScript = new AppleScriptEditor();
    m_pActions->connectWithEditors(m_pJavaScript, m_pVBScript, m_pAppleScript);
    m_pTabs->hide();
    m_pTabs->addTab(m_pJavaScript, QIcon(QString::fromLatin1(kTabIcons[0])), tr("JavaScript"));
    m_pTabs->addTab(m_pVBScript, QIcon(QString::fromLatin1(kTabIcons[1])), tr("VBScript"));
    m_pTabs->addTab(m_pAppleScript, QIcon(QString::fromLatin1(kTabIcons[2])), tr("AppleScript"));
    m_pTabs->show();

    m_pProperties = new GuiLib::PropertiesExplorer(m_pPropertiesDock);
    // The pane is narrow beside the editors: long property names are shown
    // in full rather than cut.
    m_pProperties->setFitNames(true);
    m_pPropertiesDock->setWidget(m_pProperties);
    m_pDeclaration = new Declaration(this);
    m_pDeclarationDock->setWidget(m_pDeclaration);
    m_pFixture = new Fixture(this);
    m_pFixtureDock->setWidget(m_pFixture);

    // Comes after the editors, the properties pane, the declaration and the fixture have been
    // created, since it uses them all. In a fresh window nothing is modified and no path is set,
    // so it skips the resets.
    setNewWindowElements();
    m_pActions->entryPointCombo()->updateAvailability(true);
    m_pActions->connectEditActions();

    // The messages pane reads the application's log database.
    const QString database = ScripterCore::m_Instance->logDatabasePath();
    // Without a database m_pMessages stays null, so each later use of the pane has to test it.
    if (database.isEmpty()) {
        QMessageBox::warning(this, tr("Database error"),
                             tr("Failed to connect to the logs database: empty database info"),
                             QMessageBox::Ok);
    } else {
        m_pMessages = new ScripterMessagePane(database, m_pMessagesDock);
        m_pMessages->setActions(m_pActions->exportLogAction(), m_pActions->clearLogAction());
        // A pane that failed to open its database is kept as a child of the dock but not shown in
        // it; the refresh timer below is then not started either.
        if (!m_pMessages->databaseFailed()) {
            m_pMessagesDock->setWidget(m_pMessages);
            m_pMessages->m_hostDockWidget = m_pMessagesDock;
        }
    }
    // The docks have to be placed in the window before restoreState can put them where they were.
    applyDockLayout(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_WINDOWLAYOUT, true).toBool());

    // Read separately from the stored state and applied after it, so these four choices decide:
    // the first two panes are shown or hidden outright, the other two are only hidden when the
    // setting says so.
    m_declarationVisible = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_DECLARATIONPANEVISIBLE, true).toBool();
    m_fixtureVisible = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_FIXTUREPANEVISIBLE, false).toBool();
    m_propertiesVisible = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_PROPSPANEVISIBLE, true).toBool();
    m_messagesVisible = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_MESSAGESPANEVISIBLE, true).toBool();
    const QByteArray state = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_SCRIPTERLAYOUT).toByteArray();
    if (!state.isEmpty())
        restoreState(state);

    m_pDeclarationDock->setVisible(m_declarationVisible);
    m_pFixtureDock->setVisible(m_fixtureVisible);
    // The toolbar at index 3 and the entry point list serve testing, so they are enabled only
    // while the fixture view is checked.
    const bool testing = m_pActions->fixtureViewAction()->isChecked();
    m_pActions->toolBars().at(3)->setEnabled(testing);
    m_pActions->entryPointCombo()->setEnabled(testing);
    // Selects the second entry when there are two or more. One entry gives index 0, and an empty
    // list gives -1, which means no selection.
    m_pActions->entryPointCombo()->setCurrentIndex(qMin(1, m_pActions->entryPointCombo()->count() - 1));
    if (!m_propertiesVisible)
        m_pPropertiesDock->hide();
    if (!m_messagesVisible)
        m_pMessagesDock->hide();

    if (m_pMessages) {
        // The stored header state comes before the history and the sorting, because the sort
        // column and order are then read from the restored header.
        QHeaderView *header = m_pMessages->tableView()->horizontalHeader();
        const QByteArray headerState = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADER).toByteArray();
        if (!headerState.isEmpty())
            header->restoreState(headerState);
        const QString history = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADERHISTORY).toString();
        if (auto *logHeader = qobject_cast<GuiLib::LogHeaderView *>(header); logHeader && !history.isEmpty())
            logHeader->restoreHistory(history);
        if (header->isSortIndicatorShown())
            m_pMessages->tableView()->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
        m_pMessages->setLastExportPath(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADEREXPORTPATH).toString());
        // The refreshing starts 100 ms later, once the event loop runs. The pane is the context
        // object, so the call is dropped if the pane is destroyed before that.
        if (m_pMessagesDock->widget() == m_pMessages)
            QTimer::singleShot(100, m_pMessages, &GuiLib::AbsBasicMessagePane::setRefreshingTimer);
    }
    setWindowEnabled(true);

    const QPoint position = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_WINDOWPOSITION, QPoint(50, 50)).toPoint();
    const QSize size = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_WINDOWSIZE, QSize(800, 600)).toSize();
    // On a 1920 by 1080 screen at (0, 0) right() is 1919, so x may run from 1 to 1918; a window
    // stored at x = 0 or on another screen opens maximised. Without a primary screen the rectangle
    // is empty, no position fits, and the window is maximised too.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    // Strictly inside: a position on the border does not count.
    if (position.x() > screen.left() && position.x() < screen.right() && position.y() > screen.top()
        && position.y() < screen.bottom()) {
        move(position);
        resize(size);
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    connectEditors(true);
}

// Places the docks on one side, with the messages at the bottom, and stores the side so that
// layoutWindow finds it when the next window is built.
void ScripterWindow::applyDockLayout(bool left)
{
    const QByteArray remembered = saveState();
    setDockNestingEnabled(true);
    const Qt::DockWidgetArea side = left ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea;
    // The corners belong to the side areas, so the side panes run the full height and the messages
    // pane lies between them.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    for (QDockWidget *dock : {m_pDeclarationDock, m_pFixtureDock, m_pPropertiesDock, m_pMessagesDock}) {
        dock->setFloating(false);
        if (dock->isVisible())
            dock->show();
    }
    // The user may drag the declaration and fixture panes to either side, the properties pane to
    // the bottom as well, and the messages pane nowhere but the bottom.
    m_pDeclarationDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_pFixtureDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_pPropertiesDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
    m_pMessagesDock->setAllowedAreas(Qt::BottomDockWidgetArea);
    addDockWidget(side, m_pDeclarationDock);
    addDockWidget(side, m_pFixtureDock);
    addDockWidget(side, m_pPropertiesDock);
    addDockWidget(Qt::BottomDockWidgetArea, m_pMessagesDock);
    restoreState(remembered);
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_WINDOWLAYOUT, left);
}

// Switches the edit notifications of all three editors together. Code that changes text without
// meaning an edit turns them off first and on again afterwards.
void ScripterWindow::connectEditors(bool on)
{
    if (on) {
        // Switching on twice in a row happens, for instance while the window is built:
        // scriptChangedHandler ends with it and layoutWindow does it again. UniqueConnection keeps
        // an edit from being reported twice.
        connect(m_pJavaScript, &JavaScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler, Qt::UniqueConnection);
        connect(m_pVBScript, &ScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler, Qt::UniqueConnection);
        connect(m_pAppleScript, &ScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler, Qt::UniqueConnection);
    } else {
        disconnect(m_pJavaScript, &JavaScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler);
        disconnect(m_pVBScript, &ScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler);
        disconnect(m_pAppleScript, &ScriptEditor::scriptChanged, this, &ScripterWindow::scriptChangedHandler);
    }
}

// Covers tabs 1 and 2. Tab 0 gives null, as does -1, so callers deal with the JavaScript editor
// before they ask.
ScriptEditor *ScripterWindow::scriptEditor(int tab) const
{
    if (tab == 1)
        return m_pVBScript;
    if (tab == 2)
        return m_pAppleScript;
    return nullptr;
}

// An existing path makes this a window on that file; an empty or missing one makes it a new
// package under a temporary name, and updateRecent then has no effect. m_openedUnarchived must be
// right beforehand, as it decides which of the two paths is set.
void ScripterWindow::setCurPackagePath(const QString &path, bool updateRecent)
{
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        m_isNew = false;
        const QString native = QDir::toNativeSeparators(path);
        // For a package opened unarchived m_packagePath keeps its value and only the unarchived
        // path changes; otherwise the unarchived path is emptied.
        if (m_openedUnarchived) {
            m_unarchivedPath = native;
        } else {
            m_packagePath = native;
            m_unarchivedPath.clear();
        }
        // Qt shows the modified mark at the place of [*], so the title must keep it for
        // setWindowModified to be visible.
        setWindowTitle(tr("%1[*] - %2").arg(productName(), QFileInfo(path).fileName()));
        if (updateRecent) {
            // Moves the path to the front and cuts the list to kRecentCount: opening C with A, B,
            // C stored gives C, A, B. Native separators are used for both removing and adding, so
            // the same file is not listed twice in two spellings.
            QStringList list = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList();
            list.removeAll(native);
            list.prepend(native);
            while (list.size() > CoreActions::kRecentCount)
                list.removeLast();
            ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST, list);
            ScripterCore::m_Instance->coreActions()->updateRecentFileActions();
        }
        return;
    }
    m_isNew = true;
    // The temporary path gives a new package a place in the temp folder before the user has chosen
    // one; m_isNew keeps its name out of the title, which shows the declared package name.
    m_packagePath = DVCore::FileHandler::getTempFilePath(QStringLiteral("WendroScript"),
                                                         ScripterCore::m_Instance->tempFolder())
        + QStringLiteral(".sscript");
    setWindowTitle(tr("%1[*] - %2").arg(productName(), m_pDeclaration->packageName()));
}

// Supplies the text of the Window menu: the declared name while the package is new, otherwise the
// name of the opened file without its folder.
QString ScripterWindow::userFriendlyCurrentFile() const
{
    if (m_isNew)
        return m_pDeclaration->packageName();
    return QFileInfo(m_openedUnarchived ? m_unarchivedPath : m_packagePath).fileName();
}

// Turns the window into an empty new package and discards its content without asking, so callers
// must have settled unsaved changes first.
void ScripterWindow::setNewWindowElements()
{
    m_pProperties->loadProperties(nullptr);
    // A window just built has neither changes nor a path, and its panes and editors are already
    // empty.
    if (isWindowModified() || !m_packagePath.isEmpty()) {
        m_pDeclaration->reset();
        m_pFixture->reset();
        m_pJavaScript->setEmptyScript();
        m_pVBScript->setEmptyScript();
        m_pAppleScript->setEmptyScript();
    }
    m_openedUnarchived = false;
    // Called directly it finds no editor as sender and so clears the marks. It has to follow the
    // resets, whose text changes may have set them.
    scriptChangedHandler();
    setScriptTabEnabled();
    setCurPackagePath(QString(), true);
}

// Writes all three programs, empty ones too: base name "Demo" gives Demo.js, Demo.vbs and
// Demo.scpt in the folder. A failure does not stop the others; the result is then false and
// `error`, which may be null, describes the first failure.
bool ScripterWindow::saveScripts(const QString &baseName, const QString &folder, QString *error)
{
    const QString programs[] = {m_pJavaScript->text(), m_pVBScript->editor()->toPlainText(),
                                m_pAppleScript->editor()->toPlainText()};
    const char *const suffixes[] = {".js", ".vbs", ".scpt"};
    bool written = true;
    for (int i = 0; i < 3; ++i) {
        QFile file(folder + QLatin1Char('/') + baseName + QLatin1String(suffixes[i]));
        const QByteArray bytes = Tamsel::Encode::toUtf8(programs[i]);
        // The byte count and the flush are both checked, because buffered data can still fail to
        // reach the disk, for example when it is full, after write has accepted it.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush())
            continue;
        if (written && error)
            *error = PackageProcessor::writeFailure(file.fileName(), file.errorString());
        written = false;
    }
    return written;
}

// Fills the editors without marking the window as modified. An empty program leaves its editor
// unchanged, so the window should have been reset before another package is loaded.
void ScripterWindow::loadScripts(const QString &javaScript, const QString &vbScript,
                                 const QString &appleScript)
{
    disconnect(m_pTabs, &QTabWidget::currentChanged, m_pActions, &ScripterActions::updateEditActions);
    connectEditors(false);
    if (!javaScript.isEmpty())
        m_pJavaScript->setText(javaScript);
    if (!vbScript.isEmpty())
        m_pVBScript->editor()->setPlainText(vbScript);
    if (!appleScript.isEmpty()) {
        m_pAppleScript->editor()->setPlainText(appleScript);
        // A package with an AppleScript program opens on that tab; otherwise the current tab
        // stays.
        m_pTabs->setCurrentIndex(2);
    }
    connect(m_pTabs, &QTabWidget::currentChanged, m_pActions, &ScripterActions::updateEditActions);
    connectEditors(true);
}

// The names follow the tab order, and an empty string stands for no current tab. The core passes
// the result to the preferences dialog.
QString ScripterWindow::getCurrentScriptLanguage() const
{
    switch (m_pTabs->currentIndex()) {
    case 0:
        return QStringLiteral("JavaScript");
    case 1:
        return QStringLiteral("VBScript");
    case 2:
        return QStringLiteral("AppleScript");
    default:
        return QString();
    }
}

// Has to be called again whenever the declaration's choice of languages changes, since the tabs do
// not follow it by themselves.
void ScripterWindow::setScriptTabEnabled()
{
    m_pTabs->setTabEnabled(0, m_pDeclaration->includes(QStringLiteral("IncludeJavaScript")));
    m_pTabs->setTabEnabled(1, m_pDeclaration->includes(QStringLiteral("IncludeVBScript")));
    m_pTabs->setTabEnabled(2, m_pDeclaration->includes(QStringLiteral("IncludeAppleScript")));
}

// Locks or frees the panes, the editors and the actions as a whole. timerEvent frees them when a
// test has ended.
void ScripterWindow::setWindowEnabled(bool enabled)
{
    m_pDeclaration->setEnabled(enabled);
    m_pFixture->setEnabled(enabled);
    m_pTabs->setEnabled(enabled);
    m_pProperties->setEnabled(enabled);
    if (m_pMessages)
        m_pMessages->setEnabled(enabled);
    m_pActions->setActionsEnabled(enabled);
}

// An earlier timer is stopped first, so one poll at most is active. The id 0 stands for no timer.
void ScripterWindow::startTestPolling()
{
    if (m_testTimer)
        killTimer(m_testTimer);
    m_testTimer = startTimer(kTestPollMs);
}

// Each editor has its own status bar, so the text goes to all three and stays visible when the
// user changes tabs.
void ScripterWindow::showStatusMessage(const QString &text, int timeoutMs)
{
    m_pJavaScript->statusBar()->showMessage(text, timeoutMs);
    m_pVBScript->statusBar()->showMessage(text, timeoutMs);
    m_pAppleScript->statusBar()->showMessage(text, timeoutMs);
}

void ScripterWindow::updateWindow(bool)
{
    if (m_isNew)
        setWindowTitle(tr("%1[*] - %2").arg(productName(), m_pDeclaration->packageName()));
    // isVisibleTo asks whether the dock would show if the window did. The constructor calls this
    // before the window is shown, when isVisible would be false for each dock. With both panes
    // open the declaration wins; with neither, the active side stays as it was.
    if (m_pDeclarationDock->isVisibleTo(this)) {
        m_declarationActive = true;
        m_pDeclaration->activate();
    } else if (m_pFixtureDock->isVisibleTo(this)) {
        m_declarationActive = false;
        m_pFixture->activate();
    }
}

void ScripterWindow::viewMessages()
{
    m_pMessagesDock->setVisible(!m_pMessagesDock->isVisible());
}

void ScripterWindow::viewProperties()
{
    m_pPropertiesDock->setVisible(!m_pPropertiesDock->isVisible());
}

// Goes to the declaration only when the fixture pane alone is open. In the other cases, with both
// open or both closed included, it goes to the fixture.
void ScripterWindow::viewDeclarFixture()
{
    if (!m_pDeclarationDock->isVisibleTo(this) && m_pFixtureDock->isVisibleTo(this)) {
        m_pFixtureDock->hide();
        m_pDeclarationDock->show();
        m_declarationActive = true;
        m_pDeclaration->activate();
    } else {
        m_pDeclarationDock->hide();
        m_pFixtureDock->show();
        m_declarationActive = false;
        m_pFixture->activate();
    }
}

// Qt asks for this menu on a right click in the dock and toolbar areas and takes ownership of it.
// During a test it is empty, so panes can't be switched from it.
QMenu *ScripterWindow::createPopupMenu()
{
    auto *menu = new QMenu(this);
    EntryPointsRunner *runner = ScripterCore::m_Instance->entryPointsRunner();
    if (runner->isTestRunning())
        return menu;
    for (QDockWidget *dock : {m_pDeclarationDock, m_pFixtureDock, m_pPropertiesDock, m_pMessagesDock})
        menu->addAction(dock->toggleViewAction());
    return menu;
}

// Runs in each open window when the core has saved the preferences, and makes the editors take
// over the stored values.
void ScripterWindow::applyPreferences()
{
    m_pJavaScript->readSettings();
    m_pVBScript->updateHighlighting();
    m_pAppleScript->updateHighlighting();
}

// One slot serves all edit actions: the action's data names the operation and the current tab
// picks the editor. A direct call has no sending action and does nothing.
void ScripterWindow::editActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString operation = action->data().toString();
    const int tab = m_pTabs->currentIndex();
    if (tab == 0) {
        if (operation == QLatin1String("EDIT_UNDO"))
            m_pJavaScript->undo();
        else if (operation == QLatin1String("EDIT_REDO"))
            m_pJavaScript->redo();
        else if (operation == QLatin1String("EDIT_COPY"))
            m_pJavaScript->copy();
        else if (operation == QLatin1String("EDIT_PASTE"))
            m_pJavaScript->paste();
        else if (operation == QLatin1String("EDIT_DELETE"))
            m_pJavaScript->cut();
        return;
    }
    // For these two languages undo and redo go through the ScriptEditor, while the clipboard
    // operations go straight to the text widget inside it.
    ScriptEditor *editor = scriptEditor(tab);
    if (!editor)
        return;
    if (operation == QLatin1String("EDIT_UNDO"))
        editor->undo();
    else if (operation == QLatin1String("EDIT_REDO"))
        editor->redo();
    else if (operation == QLatin1String("EDIT_COPY"))
        editor->editor()->copy();
    else if (operation == QLatin1String("EDIT_PASTE"))
        editor->editor()->paste();
    else if (operation == QLatin1String("EDIT_DELETE"))
        editor->editor()->cut();
}

// Has two uses, told apart by the sender: from an editor it marks the tab and the window as
// modified, and called directly it clears the marks, for instance after a reset.
void ScripterWindow::scriptChangedHandler()
{
    QObject *from = sender();
    int tab = -1;
    if (from == m_pJavaScript)
        tab = 0;
    else if (from == m_pVBScript)
        tab = 1;
    else if (from == m_pAppleScript)
        tab = 2;
    if (tab >= 0) {
        setWindowModified(true);
        const QString title = m_pTabs->tabText(tab);
        // Adds one star at most: "VBScript" becomes "VBScript*" at the first change and stays so
        // at the next.
        if (!title.contains(QLatin1Char('*')))
            m_pTabs->setTabText(tab, title + QLatin1Char('*'));
        // Changes to the AppleScript program are also remembered separately until the marks are
        // cleared.
        if (tab == 2)
            m_appleScriptModified = true;
        return;
    }
    m_appleScriptModified = false;
    setWindowModified(false);
    for (int i = 0; i < m_pTabs->count(); ++i)
        m_pTabs->setTabText(i, m_pTabs->tabText(i).remove(QLatin1Char('*')));
    // Clearing the documents' flags sends their change signals: not marks.
    connectEditors(false);
    m_pJavaScript->textEdit()->document()->setModified(false);
    m_pVBScript->editor()->document()->setModified(false);
    m_pAppleScript->editor()->document()->setModified(false);
    connectEditors(true);
}

void ScripterWindow::showFindDlg()
{
    m_pFind->show();
    m_pFind->raise();
    m_pFind->comboFind->setFocus();
    // The combo box has a line edit only when it is editable. Selecting its text lets the user
    // type over the previous search.
    if (m_pFind->comboFind->lineEdit())
        m_pFind->comboFind->lineEdit()->selectAll();
}

// Also reached from the next and previous actions, possibly before anything was entered; the
// dialog is then shown instead of searching.
void ScripterWindow::searchFind()
{
    const QString text = m_pFind->comboFind->currentText();
    if (text.isEmpty()) {
        showFindDlg();
        return;
    }
    const int tab = m_pTabs->currentIndex();
    if (tab < 0)
        return;
    // The history keeps a text once but respects case, so "Job" and "job" are two entries.
    if (m_pFind->comboFind->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        m_pFind->comboFind->addItem(text);
    const bool caseSensitive = m_pFind->checkCase->isChecked();
    const bool whole = m_pFind->checkWhole->isChecked();
    const bool forward = m_pFind->radioForward->isChecked();
    // The dialog offers starting from the top, the editors expect searching from the cursor, so
    // the box is inverted.
    const bool fromCursor = !m_pFind->checkStart->isChecked();
    if (tab == 0)
        m_pJavaScript->find(text, caseSensitive, whole, forward, fromCursor);
    else if (ScriptEditor *editor = scriptEditor(tab))
        editor->find(text, caseSensitive, whole, forward, fromCursor);
}

void ScripterWindow::searchFindNext()
{
    // Sets the dialog's own direction, so the choice remains for the next search started with the
    // Find button.
    m_pFind->radioForward->setChecked(true);
    searchFind();
}

void ScripterWindow::searchFindPrev()
{
    m_pFind->radioBackward->setChecked(true);
    searchFind();
}

// Replaces one occurrence or all of them in the current tab, with the options of the replace
// dialog, which are kept apart from those of the find dialog.
void ScripterWindow::searchReplace(bool all)
{
    const int tab = m_pTabs->currentIndex();
    if (tab < 0)
        return;
    const QString text = m_pReplace->comboFind->currentText();
    const QString replacement = m_pReplace->comboReplace->currentText();
    m_pReplace->comboFind->addItem(text);
    m_pReplace->comboReplace->addItem(replacement);
    const bool caseSensitive = m_pReplace->checkCase->isChecked();
    const bool whole = m_pReplace->checkWhole->isChecked();
    const bool forward = m_pReplace->radioForward->isChecked();
    const bool fromCursor = !m_pReplace->checkStart->isChecked();
    if (tab == 0)
        m_pJavaScript->replace(text, replacement, caseSensitive, whole, forward, fromCursor, all);
    else if (ScriptEditor *editor = scriptEditor(tab))
        editor->replace(text, replacement, caseSensitive, whole, forward, fromCursor, all);
}

void ScripterWindow::searchReplaceAll()
{
    searchReplace(true);
}

void ScripterWindow::searchGotoLine()
{
    const int tab = m_pTabs->currentIndex();
    if (tab < 0)
        return;
    // The dialog is hidden before the editor gets the focus, so that typing continues at the line
    // just reached.
    m_pGotoLine->hide();
    const int line = m_pGotoLine->spinLine->value();
    if (tab == 0) {
        m_pJavaScript->textEdit()->setFocus();
        m_pJavaScript->gotoLine(line);
    } else if (ScriptEditor *editor = scriptEditor(tab)) {
        editor->editor()->setFocus();
        editor->gotoLine(line);
    }
}

void ScripterWindow::timerEvent(QTimerEvent *event)
{
    // The window may receive events of other timers, which belong to the base class. Without a
    // test m_testTimer is 0, which is not a valid timer id, so all events take this way.
    if (event->timerId() != m_testTimer) {
        QMainWindow::timerEvent(event);
        return;
    }
    if (ScripterCore::m_Instance->entryPointsRunner()->isTestRunning())
        return;
    // The timer ends before the window is enabled, and the id goes back to 0 so that the
    // destructor and startTestPolling don't stop it again.
    killTimer(m_testTimer);
    m_testTimer = 0;
    setWindowEnabled(true);
    // An empty text shown for 1 ms replaces the test's message in the status bars.
    showStatusMessage(QString(), 1);
}

bool ScripterWindow::event(QEvent *event)
{
    return QMainWindow::event(event);
}

// Each refusal returns before the clean-up at the end, so a window that stays open still has its
// connections and actions. An accepted close passes the test, the settings, the changes and the
// clean-up in that order.
void ScripterWindow::closeEvent(QCloseEvent *event)
{
    // After SIGTERM, SIGINT or SIGHUP nothing is asked: a running test is stopped
    // and the changes are saved (a package never saved goes where the save
    // dialog would offer it), so the program ends without losing work.
    const bool terminating = InstanceHandOver::terminationRequested();
    EntryPointsRunner *runner = ScripterCore::m_Instance->entryPointsRunner();
    // A test belonging to another window does not hold up this one.
    if (runner->getCurWindow() == this && runner->isTestRunning()) {
        const auto answer = terminating
            ? QMessageBox::Yes
            : QMessageBox::question(this, tr("Terminate entry point"),
                                    tr("Entry point are in operation.\nDo you want terminate it?"),
                                    QMessageBox::Yes | QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // Waits for the test's end, because the test reads the flow of this window's fixture pane.
        runner->abortTestAndWait();
    }
    // pos() and the size of geometry() are the counterparts of move() and resize() in
    // layoutWindow. The settings are stored before the save question, so they are kept even if the
    // user then cancels the close.
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_WINDOWPOSITION, pos());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_WINDOWSIZE, geometry().size());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_SCRIPTERLAYOUT, saveState());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_DECLARATIONPANEVISIBLE, m_pDeclarationDock->isVisible());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_FIXTUREPANEVISIBLE, m_pFixtureDock->isVisible());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_PROPSPANEVISIBLE, m_pPropertiesDock->isVisible());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_MESSAGESPANEVISIBLE, m_pMessagesDock->isVisible());
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTEDITEDPACKAGE, m_packagePath);
    if (m_pMessages) {
        QHeaderView *header = m_pMessages->tableView()->horizontalHeader();
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADER, header->saveState());
        // The column history exists only in this header class, and the cast gives null for any
        // other.
        if (auto *logHeader = qobject_cast<GuiLib::LogHeaderView *>(header))
            ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADERHISTORY, logHeader->saveHistory());
        ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_MESSAGESPANEHEADEREXPORTPATH, m_pMessages->lastExportPath());
    }
    // Read once here, because a successful save may clear the flag while the recovery step below
    // still needs the state from before it.
    const bool modified = isWindowModified();
    if (modified && terminating) {
        // The program ends either way: what cannot be saved where it
        // belongs goes to a recovery copy, and standard error says so.
        ScripterCore::m_Instance->packageProcessor()->saveOnTermination(this);
    } else if (modified) {
        // An unnamed package is called by its window number in the question, so the first window
        // asks about "WendroScript0".
        QString name = m_pDeclaration->packageName();
        if (name.isEmpty())
            name = QStringLiteral("WendroScript") + QString::number(m_windowNumber);
        const QString text = m_isNew
            ? tr("Save changes to %1.sscript ?").arg(name)
            : tr("Save changes to %1 ?").arg(m_openedUnarchived ? m_unarchivedPath : m_packagePath);
        const auto answer = QMessageBox::question(this, tr("Save"), text,
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Closing the question without choosing a button counts as Cancel.
        if (answer == QMessageBox::Cancel || answer == QMessageBox::Escape
            || answer == QMessageBox::NoButton) {
            event->ignore();
            return;
        }
        // The window closes over changes only when they were saved: a
        // failed save keeps it open with its text.
        if (answer == QMessageBox::Yes
            && !ScripterCore::m_Instance->packageProcessor()->savePackage(this, 0)) {
            event->ignore();
            return;
        }
    }
    // The work of a recovery copy this window was opened from is now saved
    // or given up by the user (a signal's save has dealt with it itself).
    if (!(modified && terminating))
        PackageProcessor::discardRecoveryCopy(m_recoveryCopy);
    // Comes after the header has been saved above, and is skipped when there was no log database.
    if (m_pMessages)
        m_pMessages->finalise();
    // From here on changes in the editors no longer reach the window, which is about to go.
    connectEditors(false);
    // Deletion waits for the event loop, so an action whose signal led to this close is not
    // destroyed while it is still emitting.
    m_pActions->deleteLater();
    event->accept();
    // Kept last, since no member of the window is used once the processor has been told to remove
    // it.
    ScripterCore::m_Instance->packageProcessor()->removeWindow(this);
}

} // namespace Scripter
