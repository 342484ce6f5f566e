/*
 * Builds the designer's menus, tool bars and actions, works out when they are enabled and carries
 * out what a click asks for. Flow, canvas, panes and window are looked up through the one
 * WorkspaceCore at each use and may be null, so the handlers check what they get. The constructor
 * needs the main window with its docks; connectWithManager and connectWithDashboard then add the
 * connections that need those objects, and startChecker starts the thread that tells whether the
 * server runs. From then on updateActions and syncToolsetsToWorkspace read the current state
 * afresh and set actions and tool bars by it. Choices such as the last folders and the tiles in a
 * row are kept in ConfigurationManager, so they are shared with whatever else reads those keys.
 */
#include "designer/workspaceactions/workspaceactions.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "guilib/about/splashscreen.h"
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowscene.h"
#include "guilib/dashboard/dashboardpane.h"
#include "designer/elementspane/elementspane.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/flowspane/flowpane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/basicmessagepane.h"
#include "designer/messagepane/messagepane.h"
#include "designer/preferences/userpreferencesdialog.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/shell/serverrunningchecker.h"
#include "guilib/shell/suspendthread.h"
#include "designer/statisticspane/statisticspane.h"
#include "guilib/system/system.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPushButton>
#include <QPrinter>
#include <QScrollBar>
#include <QToolBar>
#include <QUndoStack>
#include <QUrlQuery>

// The images of the actions live in this static library; Qt's macro must be
// used outside any namespace.
static void initWorkspaceActionsResources()
{
    // A linker leaves out resource data of a static library that nothing refers to. This reference
    // keeps it in the program; without it the icon paths under ":/Images/Ui/" would find no file.
    Q_INIT_RESOURCE(workspaceactions);
}

namespace Omvika {

namespace {

// Bits that makeIcon tests one by one, so they are combined with "|": kSmall | kSmallDisabled is 3
// and asks for both small images.
enum IconExtras { kNoExtras = 0, kSmall = 1, kSmallDisabled = 2 };
// Clipboard format of copied flow elements. updateActionsFromClipboard and editPasteClick both
// look for it, so enabling and pasting have to go by this same constant.
const char *const kFlowElementsFormat = "wendro.designer/flowelements";
const QString kMakerSite = QStringLiteral("https://www.corvane.com");

// Null as long as no WorkspaceCore exists. The three helpers below pass that null on, so a caller
// needs one check on the result and not one for each link of the chain.
WorkspaceCore *core()
{
    return WorkspaceCore::m_Instance;
}

WorkspaceWindow *mainWindow()
{
    return core() ? core()->mainWindowObject() : nullptr;
}

FlowManager *manager()
{
    return core() ? core()->flowManagerObject() : nullptr;
}

// Asked anew at each use and not to be kept: the active flow changes with the user's selection,
// and there may be none.
FlowView *currentFlow()
{
    return manager() ? manager()->activeFlow() : nullptr;
}

// isVisible is also false while a parent is hidden, so a dock set to be shown still counts as not
// shown until the main window itself is up. A null dock counts as hidden.
bool dockShown(QWidget *dock)
{
    return dock && dock->isVisible();
}

// Collects the image files of one icon by their name endings. "img_Print" without extras gives
// img_Print.png and img_Print_Disabled.png. "img_ClearLogs_Large" with both extras gives
// img_ClearLogs_Large.png, img_ClearLogs_Disabled.png, img_ClearLogs_Small.png and
// img_ClearLogs_Small_Disabled.png.
QIcon makeIcon(const QString &base, int extras)
{
    // makeAction turns a null icon name into an empty one; such an action gets a null icon and
    // shows its text alone.
    if (base.isEmpty())
        return QIcon();
    QIcon icon;
    const QString root = QStringLiteral(":/Images/Ui/");
    // The large clear-logs image is the one whose companions drop "_Large".
    const QString stem = base == QLatin1String("img_ClearLogs_Large") ? QStringLiteral("img_ClearLogs") : base;
    icon.addFile(root + base + QStringLiteral(".png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(root + stem + QStringLiteral("_Disabled.png"), QSize(), QIcon::Disabled, QIcon::Off);
    // A small image is added under the same mode and state as the large one. QIcon picks between
    // them by the size asked for, so a menu can take the small one and a 32 pixel tool bar the
    // large one.
    if (extras & kSmall)
        icon.addFile(root + stem + QStringLiteral("_Small.png"), QSize(), QIcon::Normal, QIcon::Off);
    if (extras & kSmallDisabled)
        icon.addFile(root + stem + QStringLiteral("_Small_Disabled.png"), QSize(), QIcon::Disabled, QIcon::Off);
    return icon;
}

} // namespace

// The dialogs are kept in replaceable functions, so that a caller can answer them without a window
// on the screen. This one writes the user's choices into the printer it is given and answers false
// on cancel.
std::function<bool(QPrinter *, QWidget *)> WorkspaceActions::s_printDialog = [](QPrinter *printer, QWidget *parent) {
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
};
// Closing the box by Escape counts as Cancel, so the answer is true only for a pressed Ok.
std::function<bool(QWidget *, const QString &, const QString &)> WorkspaceActions::s_confirm =
    [](QWidget *parent, const QString &title, const QString &text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel)
               == QMessageBox::Ok;
    };
// Empty unless someone sets it. Once set, isServerRunning asks it in place of the checker thread,
// and the enabling rules follow its answer.
std::function<bool()> WorkspaceActions::s_serverRunningOverride;
// Its members start out empty; for each empty one the import and export handlers fall back to Qt's
// own file dialog.
WorkspaceActions::FileChoosers WorkspaceActions::s_fileChoosers;
// Asks before the data root is moved, since this stops the processing for a while. The texts are
// translated when the box opens and not when this static object is made, at which time no
// translator is installed yet.
std::function<bool(QWidget *)> WorkspaceActions::s_confirmMove = [](QWidget *parent) -> bool {
    QMessageBox box(QMessageBox::Question, tr("Proceed with moving the application data?"),
                    tr("The application data root can be moved only while all processing has been halted. If "
                       "you proceed, \nprocessing will be stopped and restarted to perform this operation, and "
                       "all application data files \nwill be moved from the previous location to the new "
                       "location."),
                    QMessageBox::NoButton, parent);
    QPushButton *proceed = box.addButton(tr("Proceed"), QMessageBox::AcceptRole);
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.exec();
    // Compared with the button itself and not with the result of exec, which is no standard button
    // value for buttons added by text. Cancel and Escape both end up as "not proceed".
    return box.clickedButton() == static_cast<QAbstractButton *>(proceed);
};

// Makes an action owned by this object. The texts come in marked by QT_TR_NOOP and are translated
// here. Null leaves a part out: without a tool tip Qt derives one from the text, and without a
// handler the action does nothing until connectWithManager or the constructor connects it.
QAction *WorkspaceActions::makeAction(const char *text, const char *shortcut, const char *icon, int iconExtras,
                                      const char *toolTip, void (WorkspaceActions::*handler)())
{
    auto *action = new QAction(makeIcon(QString::fromLatin1(icon ? icon : ""), iconExtras), tr(text), this);
    // The shortcut goes through tr as well, so a translation can give another key. It has to stay
    // a text that QKeySequence can read.
    if (shortcut)
        action->setShortcut(QKeySequence(tr(shortcut)));
    if (toolTip)
        action->setToolTip(tr(toolTip));
    if (handler)
        connect(action, &QAction::triggered, this, handler);
    return action;
}

// Makes a bar without a parent. Whoever adds it to a window becomes its owner; the destructor
// deletes the ones that were not taken.
QToolBar *WorkspaceActions::makeToolBar(const char *title, const char *objectName, const QList<QAction *> &actions)
{
    auto *bar = new QToolBar(tr(title));
    // QMainWindow's saveState and restoreState tell tool bars apart by object name. It is
    // therefore not translated, and a changed name would lose the bar's place in a stored layout.
    bar->setObjectName(QString::fromLatin1(objectName));
    bar->setMovable(false);
    bar->setIconSize(QSize(32, 32));
    bar->addActions(actions);
    return bar;
}

// Creates everything in one go: actions first, then the menus and tool bars that share them. Main
// window and docks must exist by now, as the menu bar becomes the window's child and the pane menu
// uses the docks' own actions. Actions made with a null handler wait for connectWithManager, and
// the checker is made but not started.
WorkspaceActions::WorkspaceActions(QObject *parent) : QObject(parent)
{
    // Comes before the first makeIcon, since the images are read from this resource.
    initWorkspaceActionsResources();
    // The clipboard also changes through other programs, when nothing in this window calls
    // updateActions. Paste would otherwise keep its old state until the next update.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &WorkspaceActions::updateActionsFromClipboard);
    m_pMenuBar = new QMenuBar(mainWindow());
    m_pFileMenu = new QMenu(tr("File"), m_pMenuBar);
    m_pEditMenu = new QMenu(tr("Edit"), m_pMenuBar);
    m_pFlowMenu = new QMenu(tr("Flow"), m_pMenuBar);
    m_pViewMenu = new QMenu(tr("View"), m_pMenuBar);
    m_pHelpMenu = new QMenu(tr("Help"), m_pMenuBar);
    const QString product = DVCore::EnvManager::appName08(DVCore::ProductCustom);

    // File
    m_pPrint = makeAction(QT_TR_NOOP("&Print..."), QT_TR_NOOP("Ctrl+P"), "img_Print", kNoExtras, nullptr,
                          &WorkspaceActions::filePrintClick);
    m_pPageSetup = makeAction(QT_TR_NOOP("Page set&up..."), QT_TR_NOOP("Ctrl+Shift+P"), nullptr, kNoExtras, nullptr,
                              &WorkspaceActions::filePageSetupClick);
    m_pCleanupNow = makeAction(QT_TR_NOOP("Clea&nup application data"), nullptr, nullptr, kNoExtras, nullptr,
                               &WorkspaceActions::fileCleanupNowClick);
    // An action class of its own, because it carries the message pane to export from in m_pane.
    // syncToolsetsToWorkspace and fileManageLogsClick rely on that field.
    m_pExportLogMessages = new GuiLib::ExportLogsAction(makeIcon(QStringLiteral("img_ExportLogs"), kSmall | kSmallDisabled),
                                                        tr("&Export log messages..."), this);
    m_pExportLogMessages->setToolTip(tr("Export log messages"));
    // Shares its slot with the clear action below; fileManageLogsClick tells the two apart by
    // sender().
    connect(m_pExportLogMessages, &QAction::triggered, this, &WorkspaceActions::fileManageLogsClick);
    m_pClearLogMessages = makeAction(QT_TR_NOOP("&Clear log messages"), nullptr, "img_ClearLogs_Large",
                                     kSmall | kSmallDisabled, QT_TR_NOOP("Clear log messages"),
                                     &WorkspaceActions::fileManageLogsClick);
    // Start and stop have no handler here. The flow manager is their receiver, and
    // connectWithManager connects them.
    m_pStartProcessing = makeAction(QT_TR_NOOP("&Start processing"), QT_TR_NOOP("Ctrl+F7"), "img_Connect",
                                    kSmall | kSmallDisabled, nullptr, nullptr);
    m_pStopProcessing = makeAction(QT_TR_NOOP("S&top processing"), QT_TR_NOOP("Ctrl+F8"), "img_Disconnect",
                                   kSmall | kSmallDisabled, nullptr, nullptr);
    // The text is looked up under the context "QMenuBar", not under this class, so its translation
    // has to be filed there. The same holds for Preferences and About.
    m_pQuit = new QAction(QCoreApplication::translate("QMenuBar", "Quit %1").arg(product), this);
    m_pQuit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    // The role lets Qt move the entry into the application menu on macOS. On other platforms it
    // stays in the File menu.
    m_pQuit->setMenuRole(QAction::QuitRole);
    // Closes the window and does not quit the application directly, so that the window's
    // closeEvent can still ask and refuse.
    connect(m_pQuit, &QAction::triggered, this, [] {
        if (mainWindow())
            mainWindow()->close();
    });

    // Edit
    m_pUndo = makeAction(QT_TR_NOOP("&Undo"), QT_TR_NOOP("Ctrl+Z"), "img_Undo", kNoExtras, nullptr,
                         &WorkspaceActions::editUndoClick);
    m_pRedo = makeAction(QT_TR_NOOP("&Redo"), QT_TR_NOOP("Ctrl+Y"), "img_Redo", kNoExtras, nullptr,
                         &WorkspaceActions::editRedoClick);
    m_pCopy = makeAction(QT_TR_NOOP("&Copy"), QT_TR_NOOP("Ctrl+C"), "img_Copy", kNoExtras, nullptr,
                         &WorkspaceActions::editCopyClick);
    m_pPaste = makeAction(QT_TR_NOOP("&Paste"), QT_TR_NOOP("Ctrl+V"), "img_Paste", kNoExtras, nullptr,
                          &WorkspaceActions::editPasteClick);
    m_pDelete = makeAction(QT_TR_NOOP("&Delete"), QT_TR_NOOP("Del"), "img_RemoveFlowElements", kNoExtras, nullptr,
                           &WorkspaceActions::editDeleteClick);
    // Connected to FlowManager::selectAll by connectWithManager, unlike the other edit actions,
    // which have their handler in this class.
    m_pSelectAll = makeAction(QT_TR_NOOP("Select &all"), QT_TR_NOOP("Ctrl+A"), nullptr, kNoExtras, nullptr, nullptr);
    m_pAlignHorizontally = makeAction(QT_TR_NOOP("Align &horizontally"), QT_TR_NOOP("Ctrl+Shift+H"),
                                      "img_HorizontalAlign", kNoExtras, nullptr,
                                      &WorkspaceActions::editAlignHorizontallyClick);
    m_pAlignVertically = makeAction(QT_TR_NOOP("Align &vertically"), QT_TR_NOOP("Ctrl+Shift+V"), "img_VerticalAlign",
                                    kNoExtras, nullptr, &WorkspaceActions::editAlignVerticallyClick);
    m_pHoldRelease = makeAction(QT_TR_NOOP("H&old/Release"), QT_TR_NOOP("Ctrl+R"), nullptr, kNoExtras, nullptr,
                                &WorkspaceActions::editHoldReleaseClick);
    m_pRetry = makeAction(QT_TR_NOOP("R&etry"), QT_TR_NOOP("Ctrl+Shift+R"), "img_RetryAllJobs",
                          kSmall | kSmallDisabled, QT_TR_NOOP("Retry"), &WorkspaceActions::editRetryClick);
    m_pPreferences = new QAction(QCoreApplication::translate("QMenuBar", "Preferences"), this);
    m_pPreferences->setMenuRole(QAction::PreferencesRole);
    connect(m_pPreferences, &QAction::triggered, this, &WorkspaceActions::editPreferencesClick);

    // Flow
    m_pCreateNew = makeAction(QT_TR_NOOP("Create &new..."), QT_TR_NOOP("Ctrl+N"), "img_CreateFlow", kNoExtras,
                              QT_TR_NOOP("Create new flow"), nullptr);
    m_pDuplicate = makeAction(QT_TR_NOOP("Du&plicate"), QT_TR_NOOP("Ctrl+Shift+N"), "img_DuplicateFlow", kNoExtras,
                              QT_TR_NOOP("Duplicate flows"), nullptr);
    m_pDeleteFlows = makeAction(QT_TR_NOOP("D&elete"), QT_TR_NOOP("Ctrl+W"), "img_RemoveFlow", kNoExtras,
                                QT_TR_NOOP("Delete flows"), nullptr);
    m_pImport = makeAction(QT_TR_NOOP("&Import..."), QT_TR_NOOP("Ctrl+O"), "img_ImportFlow", kNoExtras,
                           QT_TR_NOOP("Import flows"), nullptr);
    m_pExport = makeAction(QT_TR_NOOP("&Export..."), QT_TR_NOOP("Ctrl+S"), "img_ExportFlow", kNoExtras,
                           QT_TR_NOOP("Export flows"), nullptr);
    m_pExportAll = makeAction(QT_TR_NOOP("Export a&ll..."), QT_TR_NOOP("Ctrl+Shift+S"), "img_ExportAllFlows",
                              kNoExtras, QT_TR_NOOP("Export all flows"), nullptr);
    m_pLock = makeAction(QT_TR_NOOP("L&ock"), QT_TR_NOOP("Ctrl+Shift+L"), "img_LockFlow", kNoExtras,
                         QT_TR_NOOP("Lock flow"), nullptr);
    m_pUnlock = makeAction(QT_TR_NOOP("&Unlock"), QT_TR_NOOP("Ctrl+Shift+U"), "img_UnlockFlow", kNoExtras,
                           QT_TR_NOOP("Unlock flow"), nullptr);
    m_pActivate = makeAction(QT_TR_NOOP("&Activate"), QT_TR_NOOP("Ctrl+Shift+F5"), "img_FlowStart", kNoExtras,
                             QT_TR_NOOP("Activate flow"), nullptr);
    m_pDeactivate = makeAction(QT_TR_NOOP("&Deactivate"), QT_TR_NOOP("Ctrl+F6"), "img_FlowStop", kNoExtras,
                               QT_TR_NOOP("Deactivate flow"), nullptr);

    // View
    m_pDesign = makeAction(QT_TR_NOOP("&Design"), "F3", "img_Flows", kNoExtras, QT_TR_NOOP("Design"), nullptr);
    m_pTest = makeAction(QT_TR_NOOP("&Test"), "F4", "img_Test", kNoExtras, nullptr, nullptr);
    m_pTest->setToolTip(QStringLiteral("Test"));
    m_pRun = makeAction(QT_TR_NOOP("&Run"), "F5", "img_Run", kNoExtras, QT_TR_NOOP("Run"), nullptr);
    m_pMessages = makeAction(QT_TR_NOOP("&Messages"), "F6", "img_Logs", kNoExtras, QT_TR_NOOP("Messages"), nullptr);
    m_pStatistics = makeAction(QT_TR_NOOP("&Statistics"), "F7", "img_Statistics", kNoExtras,
                               QT_TR_NOOP("Statistics"), nullptr);
    m_pUsers = makeAction(QT_TR_NOOP("&Users"), "F8", "img_Users", kNoExtras, QT_TR_NOOP("Users"), nullptr);
    // The six views exclude each other: checking one unchecks the rest, in the menu and on the
    // tool bar alike, since both show the same actions.
    m_pViewGroup = new QActionGroup(this);
    m_pViewGroup->setExclusive(true);
    for (QAction *view : viewActions()) {
        view->setCheckable(true);
        m_pViewGroup->addAction(view);
        // Connected to triggered, which comes from the user, and not to toggled.
        // syncToolsetsToWorkspace can then check a view's action without causing another view
        // change.
        connect(view, &QAction::triggered, this, &WorkspaceActions::viewChangeClick);
    }
    // Stands outside the exclusive group, as the canvas can be shown or hidden in each view. Its
    // tick is set again from the stored choice by syncToolsetsToWorkspace.
    m_pCanvas = makeAction(QT_TR_NOOP("C&anvas"), nullptr, nullptr, kNoExtras, nullptr,
                           &WorkspaceActions::viewChangeClick);
    m_pCanvas->setCheckable(true);
    m_pResetView = makeAction(QT_TR_NOOP("Reset &view"), nullptr, nullptr, kNoExtras, nullptr,
                              &WorkspaceActions::viewChangeClick);
    // Both scale actions share viewScaleClick with the numbered tile entries. They carry no data,
    // which is how the slot knows them from a number.
    m_pScaleToFit = makeAction(QT_TR_NOOP("S&cale to fit"), nullptr, "img_ScaleToFit", kNoExtras, nullptr,
                               &WorkspaceActions::viewScaleClick);
    m_pShowFullSize = makeAction(QT_TR_NOOP("Show at &full size"), nullptr, "img_ScaleFullSize", kNoExtras, nullptr,
                                 &WorkspaceActions::viewScaleClick);
    m_pRefreshStatistics = makeAction(QT_TR_NOOP("Refres&h Statistics"), nullptr, "img_RefreshStatistics", kSmall,
                                      nullptr, &WorkspaceActions::viewRefreshStatisticsClick);
    m_pResetStatistics = makeAction(QT_TR_NOOP("R&eset Statistics"), nullptr, "img_ResetStatistics", kSmall, nullptr,
                                    &WorkspaceActions::viewResetStatisticsClick);

    // Help
    const QString helpFile = DVCore::EnvManager::appCustomHelpFile();
    // Stays empty when no custom help is named or there is no environment to resolve the path
    // with. Both cases lead to a Help menu without the custom entry.
    const QString resolvedHelp =
        helpFile.isEmpty() || !DVCore::EnvManager::instance()
            ? QString()
            : DVCore::EnvManager::instance()->getAbsolutePath(helpFile);
    // The action is made only if the file exists now. Code that uses m_pHelpCustom must allow for
    // null.
    if (!resolvedHelp.isEmpty() && QFileInfo::exists(resolvedHelp)) {
        m_pHelpCustom = new QAction(tr("%1 &help").arg(product), this);
        m_pHelpCustom->setShortcut(QKeySequence(tr("F1")));
        connect(m_pHelpCustom, &QAction::triggered, this, &WorkspaceActions::helpHelpCustomClick);
    }
    m_pHelpIndex = makeAction(QT_TR_NOOP("&Wendro help"), nullptr, nullptr, kNoExtras, nullptr,
                              &WorkspaceActions::helpHelpIndexClick);
    // With a custom help present, F1 belongs to it and the general help moves to F2. Two enabled
    // actions on one key would be ambiguous to Qt, and neither would be triggered.
    m_pHelpIndex->setShortcut(QKeySequence(m_pHelpCustom ? tr("F2") : tr("F1")));
    m_pGettingStarted = makeAction(QT_TR_NOOP("Getting &started"), nullptr, nullptr, kNoExtras, nullptr,
                                   &WorkspaceActions::helpGettingStartedClick);
    m_pReleaseNotes = makeAction(QT_TR_NOOP("&Release notes"), nullptr, nullptr, kNoExtras, nullptr,
                                 &WorkspaceActions::helpReadMeClick);
    m_pLicenseAgreement = makeAction(QT_TR_NOOP("&License agreement"), nullptr, nullptr, kNoExtras, nullptr,
                                     &WorkspaceActions::helpLicenseAgreementClick);
    m_pHomePage = makeAction(QT_TR_NOOP("&Corvane home page"), nullptr, nullptr, kNoExtras, nullptr,
                             &WorkspaceActions::helpTamselSoftwareHomepageClick);
    m_pAutomatingApplications = makeAction(QT_TR_NOOP("&Automating applications"), nullptr, nullptr, kNoExtras,
                                           nullptr, &WorkspaceActions::helpAutomatingApplicationClick);
    m_pFlowLibrary = makeAction(QT_TR_NOOP("&Flow library"), nullptr, nullptr, kNoExtras, nullptr,
                                &WorkspaceActions::helpFlowLibraryClick);
    m_pScriptLibrary = makeAction(QT_TR_NOOP("Script &library"), nullptr, nullptr, kNoExtras, nullptr,
                                  &WorkspaceActions::helpScriptLibraryClick);
    m_pKnowledgeBase = makeAction(QT_TR_NOOP("&Knowledge base"), nullptr, nullptr, kNoExtras, nullptr,
                                  &WorkspaceActions::helpKnowledgeBaseClick);
    m_pReportProblem = makeAction(QT_TR_NOOP("&Report a problem"), nullptr, nullptr, kNoExtras, nullptr,
                                  &WorkspaceActions::helpReportProblemClick);
    m_pAbout = new QAction(QCoreApplication::translate("QMenuBar", "About"), this);
    m_pAbout->setMenuRole(QAction::AboutRole);
    connect(m_pAbout, &QAction::triggered, this, &WorkspaceActions::helpAboutClick);

    // Menus
    m_pFileMenu->addActions({m_pPageSetup, m_pPrint});
    m_pFileMenu->addSeparator();
    m_pFileMenu->addActions({m_pCleanupNow, m_pExportLogMessages, m_pClearLogMessages});
    m_pFileMenu->addSeparator();
    m_pFileMenu->addActions({m_pStartProcessing, m_pStopProcessing});
    m_pFileMenu->addSeparator();
    m_pFileMenu->addAction(m_pQuit);

    m_pEditMenu->addActions({m_pUndo, m_pRedo});
    m_pEditMenu->addSeparator();
    m_pEditMenu->addActions({m_pCopy, m_pPaste, m_pDelete});
    m_pEditMenu->addSeparator();
    m_pEditMenu->addAction(m_pSelectAll);
    m_pEditMenu->addSeparator();
    m_pEditMenu->addActions({m_pAlignHorizontally, m_pAlignVertically});
    m_pEditMenu->addSeparator();
    m_pEditMenu->addActions({m_pHoldRelease, m_pRetry});
    m_pEditMenu->addSeparator();
    m_pEditMenu->addAction(m_pPreferences);

    m_pFlowMenu->addActions({m_pCreateNew, m_pDuplicate, m_pDeleteFlows});
    m_pFlowMenu->addSeparator();
    m_pFlowMenu->addActions({m_pImport, m_pExport, m_pExportAll});
    m_pFlowMenu->addSeparator();
    m_pFlowMenu->addActions({m_pLock, m_pUnlock});
    m_pFlowMenu->addSeparator();
    // Only made here; connectWithManager fills it with the markers. Its parent is the Flow menu,
    // which also deletes it.
    m_pSetMarkerMenu = new QMenu(tr("Set marker"), m_pFlowMenu);
    m_pFlowMenu->addMenu(m_pSetMarkerMenu);
    m_pFlowMenu->addSeparator();
    m_pFlowMenu->addActions({m_pActivate, m_pDeactivate});

    m_pViewMenu->addActions(viewActions());
    m_pViewMenu->addSeparator();
    QMenu *panes = m_pViewMenu->addMenu(tr("Show panes"));
    panes->addAction(m_pCanvas);
    if (WorkspaceWindow *window = mainWindow()) {
        // Each dock's toggleViewAction shows and hides it and keeps its own tick, so no slot is
        // needed here. The docks are used without a null check: all fourteen must have been made
        // before this constructor runs.
        for (QDockWidget *dock : {static_cast<QDockWidget *>(window->m_pDashboardDock),
                                  static_cast<QDockWidget *>(window->m_pElementsDock),
                                  static_cast<QDockWidget *>(window->m_pFilesDock),
                                  static_cast<QDockWidget *>(window->m_pFlowsDock),
                                  static_cast<QDockWidget *>(window->m_pFoldersDock),
                                  static_cast<QDockWidget *>(window->m_pMessagesDock1),
                                  static_cast<QDockWidget *>(window->m_pMessagesDock2),
                                  static_cast<QDockWidget *>(window->m_pMessagesDock3),
                                  static_cast<QDockWidget *>(window->m_pProgressDock),
                                  static_cast<QDockWidget *>(window->m_pPropertiesDock),
                                  static_cast<QDockWidget *>(window->m_pStatisticsDock1),
                                  static_cast<QDockWidget *>(window->m_pStatisticsDock2),
                                  static_cast<QDockWidget *>(window->m_pStatisticsDock3),
                                  static_cast<QDockWidget *>(window->m_pUsersDock)})
            panes->addAction(dock->toggleViewAction());
    }
    panes->addSeparator();
    panes->addAction(m_pResetView);
    m_pViewMenu->addSeparator();
    m_pViewMenu->addActions({m_pScaleToFit, m_pShowFullSize});
    // Filled further down, after the tool bars, with the entries 1 to 9.
    m_pTilesMenu = new QMenu(tr("Tiles in a row"), m_pViewMenu);
    m_pViewMenu->addMenu(m_pTilesMenu);
    m_pViewMenu->addSeparator();
    m_pViewMenu->addActions({m_pRefreshStatistics, m_pResetStatistics});

    if (m_pHelpCustom)
        m_pHelpMenu->addAction(m_pHelpCustom);
    m_pHelpMenu->addActions({m_pHelpIndex, m_pReleaseNotes, m_pLicenseAgreement});
    QMenu *resources = m_pHelpMenu->addMenu(tr("Resources"));
    resources->addActions({m_pHomePage, m_pAutomatingApplications, m_pFlowLibrary, m_pScriptLibrary});
    QMenu *support = m_pHelpMenu->addMenu(tr("Support"));
    support->addActions({m_pKnowledgeBase, m_pReportProblem});
    m_pHelpMenu->addAction(m_pAbout);

    for (QMenu *menu : {m_pFileMenu, m_pEditMenu, m_pFlowMenu, m_pViewMenu, m_pHelpMenu})
        m_pMenuBar->addMenu(menu);

    // The bars take the same action objects as the menus. Enabling, checking or renaming an action
    // once therefore shows in both places.
    m_pViewToolset = makeToolBar(QT_TR_NOOP("View toolset"), "ViewToolset", viewActions());
    m_pUndoToolset = makeToolBar(QT_TR_NOOP("Undo toolset"), "UndoToolset", {m_pUndo, m_pRedo});
    m_pEditToolset = makeToolBar(QT_TR_NOOP("Edit toolset"), "EditToolset", {m_pCopy, m_pPaste, m_pDelete});
    m_pAlignToolset = makeToolBar(QT_TR_NOOP("Align toolset"), "AlignToolset", {m_pAlignHorizontally, m_pAlignVertically});
    m_pFlowToolset = makeToolBar(QT_TR_NOOP("Flow toolset"), "FlowToolset",
                                 {m_pCreateNew, m_pDuplicate, m_pDeleteFlows, m_pImport, m_pExport});
    m_pLockToolset = makeToolBar(QT_TR_NOOP("Lock toolset"), "LockToolset", {m_pLock, m_pUnlock});
    m_pActivateToolset = makeToolBar(QT_TR_NOOP("Activate toolset"), "ActivateToolset", {m_pActivate, m_pDeactivate});
    m_pRetryToolset = makeToolBar(QT_TR_NOOP("Retry toolset"), "RetryToolset", {m_pRetry});
    m_pLogsToolset = makeToolBar(QT_TR_NOOP("Logs toolset"), "LogsToolset", {m_pExportLogMessages, m_pClearLogMessages});
    m_pStatisticsToolset = makeToolBar(QT_TR_NOOP("Statistics toolset"), "StatisticsToolset",
                                       {m_pRefreshStatistics, m_pResetStatistics});

    m_pTilesGroup = new QActionGroup(this);
    m_pTilesGroup->setExclusive(true);
    // Three tiles are the choice until the user makes one. A stored number outside 1 to 9 leaves
    // all entries unchecked.
    const int tiles = ConfigurationManager::getValue(QStringLiteral("Workspace/Canvas/TilesInARow"), 3).toInt();
    for (int n = 1; n <= 9; ++n) {
        QAction *entry = m_pTilesMenu->addAction(QString::number(n));
        // The menu made the entry and is its parent at first. Moved under this object, it lives as
        // long as the other actions, whatever becomes of the menu.
        entry->setParent(this);
        entry->setCheckable(true);
        // The number travels as the action's data; viewScaleClick reads it from there and not from
        // the text.
        entry->setData(n);
        // Done before the entry is connected, and setChecked does not emit triggered anyway, so
        // building the menu stores nothing.
        entry->setChecked(n == tiles);
        m_pTilesGroup->addAction(entry);
        connect(entry, &QAction::triggered, this, &WorkspaceActions::viewScaleClick);
    }
    m_pChecker = std::make_unique<ServerRunningChecker>(1000);
}

WorkspaceActions::~WorkspaceActions()
{
    // The checker thread is stopped first, while the object it belongs to is still whole.
    stopChecker();
    // The tool bars the window took went with it.
    for (QToolBar *bar : toolBars()) {
        // A bar with a parent is deleted by that parent. Deleting only those without one avoids
        // freeing a bar twice.
        if (bar && !bar->parent())
            delete bar;
    }
}

// The order is a contract: position plus one is the view's number. m_pMessages at position 3 is
// view 4. viewChangeClick and syncToolsetsToWorkspace both count on it, and so do the View menu
// and tool bar, which show the actions in this order.
QList<QAction *> WorkspaceActions::viewActions() const
{
    return {m_pDesign, m_pTest, m_pRun, m_pMessages, m_pStatistics, m_pUsers};
}

// The destructor goes through this list, so a new tool bar has to be entered here to be deleted
// when no window took it.
QList<QToolBar *> WorkspaceActions::toolBars() const
{
    return {m_pViewToolset, m_pUndoToolset,     m_pEditToolset,  m_pAlignToolset, m_pFlowToolset,
            m_pLockToolset, m_pActivateToolset, m_pRetryToolset, m_pLogsToolset,  m_pStatisticsToolset};
}

// Hands out the very same actions and marker menu, not copies. What updateActions enables or
// disables changes for their user too. They stay owned by this object and the Flow menu.
FlowPaneWorkspaceActions WorkspaceActions::flowPaneActions() const
{
    FlowPaneWorkspaceActions actions;
    actions.activate = m_pActivate;
    actions.deactivate = m_pDeactivate;
    actions.createNew = m_pCreateNew;
    actions.importFlows = m_pImport;
    actions.exportFlows = m_pExport;
    actions.lock = m_pLock;
    actions.unlock = m_pUnlock;
    actions.duplicate = m_pDuplicate;
    actions.remove = m_pDeleteFlows;
    actions.setMarker = m_pSetMarkerMenu;
    return actions;
}

// To be called once, after the flow manager exists. A second call would connect each action twice,
// so that one click acts twice, and would fill the marker menu again. Without a manager it does
// nothing, and the actions stay without effect.
void WorkspaceActions::connectWithManager()
{
    FlowManager *flows = manager();
    if (!flows)
        return;
    // A lambda is used because triggered carries a checked flag, which would otherwise arrive as
    // the argument. With the manager as context the connection ends when the manager is deleted.
    connect(m_pStartProcessing, &QAction::triggered, flows, [flows] { flows->startProcessing(false); });
    connect(m_pStopProcessing, &QAction::triggered, flows, [flows] { flows->stopProcessing(false); });
    connect(m_pCreateNew, &QAction::triggered, flows, &FlowManager::createNewFlow);
    connect(m_pDeleteFlows, &QAction::triggered, flows, &FlowManager::deleteSelectedFlows);
    connect(m_pDuplicate, &QAction::triggered, flows, &FlowManager::duplicateSelectedFlows);
    // Import and export go to this class first, as files or a folder must be chosen before the
    // manager can be called.
    connect(m_pImport, &QAction::triggered, this, &WorkspaceActions::flowImportClick);
    connect(m_pExport, &QAction::triggered, this, &WorkspaceActions::flowExportClick);
    connect(m_pExportAll, &QAction::triggered, this, &WorkspaceActions::flowExportAllClick);
    connect(m_pActivate, &QAction::triggered, flows, &FlowManager::startSelectedFlows);
    connect(m_pDeactivate, &QAction::triggered, flows, &FlowManager::stopSelectedFlows);
    connect(m_pLock, &QAction::triggered, flows, &FlowManager::lockSelectedFlows);
    connect(m_pUnlock, &QAction::triggered, flows, &FlowManager::unlockSelectedFlows);
    connect(m_pSelectAll, &QAction::triggered, flows, &FlowManager::selectAll);

    // The position in this list picks the image, so names and image numbers must keep the same
    // order.
    const QStringList markers = ResourcesManager::getFlowMarkerNames();
    for (int i = 0; i < markers.size(); ++i) {
        // Two digits with a leading zero: entry 0 becomes "00" and takes img_Marker_00.png, entry
        // 12 becomes "12".
        const QString number = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        QAction *entry = m_pSetMarkerMenu->addAction(
            QIcon(QStringLiteral(":/Images/Ui/Markers/img_Marker_%1.png").arg(number)), markers[i]);
        // markSelectedFlows gets no marker as an argument; the number rides along as the action's
        // data.
        entry->setData(number);
        connect(entry, &QAction::triggered, flows, &FlowManager::markSelectedFlows);
    }
    m_pSetMarkerMenu->addSeparator();
    // Goes to the same slot but carries no data, which sets it apart from the numbered entries.
    QAction *none = m_pSetMarkerMenu->addAction(tr("No marker"));
    connect(none, &QAction::triggered, flows, &FlowManager::markSelectedFlows);
}

// Lets the Retry action follow the dashboard: its focus, its selection and its items decide
// whether something can be retried. To be called once, when dashboard and server operation dialog
// exist; a part that is missing is left out.
void WorkspaceActions::connectWithDashboard()
{
    GuiLib::DashboardPane *dashboard = WorkspaceCore::wsDashboardPane();
    if (dashboard) {
        // The pane's own signals share their names with inherited slots
        // and a method: they are named by their signatures.
        connect(dashboard, SIGNAL(focusChanged(bool)), this, SLOT(updateRetryAction()));
        connect(dashboard, SIGNAL(selectionChanged()), this, SLOT(updateRetryAction()));
        connect(dashboard, SIGNAL(changedItemPopulation()), this, SLOT(updateRetryAction()));
        // The keyboard's way to the menus moves the focus into the menu bar:
        // where it came from is remembered.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            // Focus on nothing and focus on a menu are passed over, so m_lastFocus keeps the
            // widget that had the focus before the menu opened. dashboardHoldsFocus needs just
            // that.
            if (now && !qobject_cast<QMenuBar *>(now) && !qobject_cast<QMenu *>(now))
                m_lastFocus = now;
        });
    }
    // Retrying can change what is still retryable, so the action is worked out again once the
    // dialog reports the end.
    if (core() && core()->serverOperationDialog())
        connect(core()->serverOperationDialog(), &ServerOperationDialog::finishedRetryingJobs, this,
                &WorkspaceActions::updateRetryAction);
}

// May be called again while the thread runs; it then does nothing. editPreferencesClick uses it to
// resume after a restart of the server.
void WorkspaceActions::startChecker()
{
    if (m_pChecker && !m_pChecker->isRunning())
        m_pChecker->start(QThread::InheritPriority);
}

void WorkspaceActions::stopChecker()
{
    if (m_pChecker && m_pChecker->isRunning())
        m_pChecker->stop();
}

// Tells whether the checker thread runs, not whether the server does; for that see isServerRunning
// below.
bool WorkspaceActions::isCheckerRunning() const
{
    return m_pChecker && m_pChecker->isRunning();
}

// Gives the checker's latest finding and so costs no request to the server. Without a checker the
// server counts as not running, which disables the actions that need it.
bool WorkspaceActions::isServerRunning() const
{
    if (s_serverRunningOverride)
        return s_serverRunningOverride();
    return m_pChecker && m_pChecker->isServerRunning();
}

// ---- enabling rules

void WorkspaceActions::updateActions()
{
    // Reads all state once and then sets the actions by it. Missing objects turn into false or an
    // empty list, so the rules below need no further null checks beyond those written out. It has
    // to be called again after a change that the rules depend on; the actions do not watch for
    // one.
    WorkspaceWindow *window = mainWindow();
    FlowManager *flows = manager();
    FlowView *current = currentFlow();
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    const bool canvasVisible = canvas && canvas->isVisible();
    // Copy and Delete ask for the focus and not just for a visible canvas. Ctrl+C and Del then
    // leave the flow alone while the user works in another pane.
    const bool canvasFocused = canvas && canvas->hasFocus();
    const bool editable = current && current->isEditable();
    const QList<FlowAbstractItem *> selection = current ? current->selectedItems() : QList<FlowAbstractItem *>();
    const bool running = isServerRunning();
    const bool processing = FlowManager::isProcessing();
    FlowPane *pane = WorkspaceCore::wsFlowsPane();
    const bool flowsShown = window && dockShown(window->m_pFlowsDock);
    // The selection in the flows pane, not the flow on the canvas. The rules for lock, marker,
    // export and activation go by this list.
    const QList<FlowView *> flowSelection = pane ? pane->selectedFlows() : QList<FlowView *>();
    const bool addingAllowed = pane && pane->selectionAllowsAddingNewItems();
    const bool statisticsShown = window && (dockShown(window->m_pStatisticsDock1) || dockShown(window->m_pStatisticsDock2)
                                            || dockShown(window->m_pStatisticsDock3));

    // False for an empty list. With no flow selected, Lock, Unlock, Activate and Deactivate are
    // therefore disabled without a check of their own.
    const auto anyFlow = [&](const QList<FlowView *> &views, const std::function<bool(FlowView *)> &test) {
        return std::any_of(views.cbegin(), views.cend(), test);
    };
    const QList<FlowView *> allFlows = flows ? flows->managedFlows().values() : QList<FlowView *>();
    const auto isRunning = [](FlowView *view) { return view->storedStatus() == QLatin1String("Running"); };

    m_pPrint->setEnabled(canvasVisible && current);
    m_pClearLogMessages->setEnabled(running);
    // Start and Stop are not simply opposites. If the processing is on but no flow has the status
    // "Running", both are disabled.
    m_pStartProcessing->setEnabled(running && !processing);
    m_pStopProcessing->setEnabled(running && processing && anyFlow(allFlows, isRunning));

    QUndoStack *stack = current ? current->undoStack() : nullptr;
    // A flow that cannot be edited offers no undo, even if its stack still holds steps.
    if (current && stack && editable) {
        m_pUndo->setEnabled(canvasVisible && stack->canUndo());
        // Names the step that would be undone: with the undo text "move" the menu reads "Undo
        // move".
        m_pUndo->setText(tr("&Undo") + QLatin1Char(' ') + stack->undoText());
        m_pRedo->setEnabled(canvasVisible && stack->canRedo());
        m_pRedo->setText(tr("&Redo") + QLatin1Char(' ') + stack->redoText());
    } else {
        m_pUndo->setEnabled(false);
        m_pRedo->setEnabled(false);
        // Puts the plain texts back, else the menu would go on naming a step of the flow shown
        // before.
        m_pUndo->setText(tr("&Undo"));
        m_pRedo->setText(tr("&Redo"));
    }
    // Copy needs at least one element among the selected items. A selection without any can still
    // be deleted.
    const bool hasElement = std::any_of(selection.cbegin(), selection.cend(),
                                        [](FlowAbstractItem *item) { return item->isElement(); });
    m_pCopy->setEnabled(canvasVisible && current && canvasFocused && hasElement && editable);
    m_pDelete->setEnabled(canvasVisible && current && !selection.isEmpty() && canvasFocused && editable);
    m_pSelectAll->setEnabled(canvasVisible && current && editable);
    // The size is tested before first() is called, which must not be used on an empty list. Only
    // the first item is asked whether it is an element.
    const bool alignable = selection.size() > 1 && selection.first()->isElement();
    m_pAlignHorizontally->setEnabled(canvasVisible && current && alignable && editable);
    m_pAlignVertically->setEnabled(canvasVisible && current && alignable && editable);
    // Needs exactly one item that can be held or released. Whether the flow is editable plays no
    // part here, unlike for the other canvas actions.
    m_pHoldRelease->setEnabled(canvasVisible && current && selection.size() == 1
                               && selection.first()->isHoldReleasable());

    m_pCreateNew->setEnabled(flowsShown && running && addingAllowed);
    m_pImport->setEnabled(flowsShown && running && addingAllowed);
    m_pDuplicate->setEnabled(flowsShown && running && !flowSelection.isEmpty() && addingAllowed);
    // A waiting flow counts as active just like a running one: it can be deactivated, and it bars
    // deletion.
    const bool activeSelected =
        anyFlow(flowSelection, [&](FlowView *view) { return isRunning(view) || view->isWaiting(); });
    // Asks the pane whether anything is selected, not whether flows are, so a selection that
    // yields no flow can pass. One active flow among several is enough to disable Delete.
    m_pDeleteFlows->setEnabled(flowsShown && running && pane && pane->hasSomethingSelected() && !activeSelected);
    // Needs one unlocked flow and no flow locked with a password. For a mix of one unlocked flow
    // and one locked without a password, Lock and Unlock are both enabled; with a password on the
    // second, only Unlock is.
    m_pLock->setEnabled(anyFlow(flowSelection, [](FlowView *view) { return !view->isLocked(); })
                        && !anyFlow(flowSelection, [](FlowView *view) { return view->isLockedWithPassword(); }));
    m_pUnlock->setEnabled(anyFlow(flowSelection, [](FlowView *view) { return view->isLocked(); }));
    m_pSetMarkerMenu->setEnabled(!flowSelection.isEmpty());
    m_pExport->setEnabled(flowsShown && !flowSelection.isEmpty());
    m_pExportAll->setEnabled(flowsShown && !allFlows.isEmpty());
    const bool flowSurface = flowsShown || canvasVisible;
    // One selected flow that is not running suffices, so with a running and a stopped flow
    // selected both Activate and Deactivate are enabled.
    m_pActivate->setEnabled(flowSurface && processing && running
                            && anyFlow(flowSelection, [&](FlowView *view) { return !isRunning(view); }));
    m_pDeactivate->setEnabled(flowSurface && processing && running && activeSelected);
    m_pStatistics->setEnabled(running);
    m_pUsers->setEnabled(running);
    m_pRefreshStatistics->setEnabled(statisticsShown && running);
    m_pResetStatistics->setEnabled(statisticsShown && running);
    // Whenever a flow is shown on the canvas, scrolled or not.
    m_pScaleToFit->setEnabled(current && canvasVisible && canvas->showsFlow());
    // The canvas knows its own scale and decides by itself; a missing canvas disables the action.
    m_pShowFullSize->setEnabled(canvas && canvas->canShowAtFullSize());

    // Paste and Retry have methods of their own because clipboard and dashboard signals call them
    // directly. Calling them here keeps one rule for each action.
    updateActionsFromClipboard();
    updateRetryAction();
}

// Focus is part of the rule: the dashboard keeps its selection when the user turns to the canvas,
// and Retry shall then no longer mean the dashboard's items.
bool WorkspaceActions::retryFromDashboard() const
{
    WorkspaceWindow *window = mainWindow();
    GuiLib::DashboardPane *dashboard = WorkspaceCore::wsDashboardPane();
    return dashboard && window && dockShown(window->m_pDashboardDock) && dashboardHoldsFocus(dashboard)
           && dashboard->canRetrySelection();
}

// Opening a menu with the keyboard takes the focus from the dashboard. Without the second test
// Retry would be disabled in the very menu the user opened to choose it. The test holds only while
// a menu has the focus and the dashboard had it last.
bool WorkspaceActions::dashboardHoldsFocus(const QWidget *dashboard) const
{
    if (dashboard->hasFocus())
        return true;
    QWidget *focus = QApplication::focusWidget();
    return (qobject_cast<QMenuBar *>(focus) || qobject_cast<QMenu *>(focus)) && m_lastFocus == dashboard;
}

// True only for a single selected item. The size is tested first, as first() needs a list that is
// not empty.
bool WorkspaceActions::retryFromCanvas() const
{
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    FlowView *current = currentFlow();
    if (!canvas || !canvas->isVisible() || !current)
        return false;
    const QList<FlowAbstractItem *> selection = current->selectedItems();
    return selection.size() == 1 && selection.first()->canRetry();
}

// Uses the same two tests as editRetryClick, so an enabled Retry and what the click does cannot
// drift apart.
void WorkspaceActions::updateRetryAction()
{
    m_pRetry->setEnabled(retryFromDashboard() || retryFromCanvas());
}

// Runs on each clipboard change and at the end of updateActions. It looks only at which formats
// are offered and does not read the content. URLs count too, since copied files can be pasted as
// well; the clipboard may also offer no data at all.
void WorkspaceActions::updateActionsFromClipboard()
{
    FlowView *current = currentFlow();
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    const bool offers =
        data && (data->hasFormat(QString::fromLatin1(kFlowElementsFormat)) || data->hasUrls());
    m_pPaste->setEnabled(current && current->isEditable() && canvas && canvas->hasFocus() && offers);
}

void WorkspaceActions::syncToolsetsToWorkspace()
{
    WorkspaceWindow *window = mainWindow();
    if (!window)
        return;
    // A central widget counts as a shown canvas even while the window itself is hidden. The docks
    // below count only when they are really visible.
    const bool canvasShown = (window->m_pCanvas && window->m_pCanvas->isVisible()) || window->centralWidget();
    const bool flowsShown = dockShown(window->m_pFlowsDock);
    const bool dashboardShown = dockShown(window->m_pDashboardDock);
    const QList<WorkspaceDockWidget *> messageDocks = {window->m_pMessagesDock1, window->m_pMessagesDock2,
                                                       window->m_pMessagesDock3};
    const bool messagesShown = std::any_of(messageDocks.cbegin(), messageDocks.cend(), dockShown);
    const bool statisticsShown = dockShown(window->m_pStatisticsDock1) || dockShown(window->m_pStatisticsDock2)
                                 || dockShown(window->m_pStatisticsDock3);
    // The window must have taken the bars before this runs: a bar without a parent would open as a
    // window of its own here. The view bar is left on in each view, so there is a way back from
    // all of them.
    m_pViewToolset->setVisible(true);
    m_pUndoToolset->setVisible(canvasShown);
    m_pEditToolset->setVisible(canvasShown);
    m_pAlignToolset->setVisible(canvasShown);
    m_pFlowToolset->setVisible(flowsShown);
    m_pLockToolset->setVisible(flowsShown);
    // Activate and Retry serve two places each, so their bars stay as long as one of the two is
    // shown.
    m_pActivateToolset->setVisible(flowsShown || canvasShown);
    m_pRetryToolset->setVisible(dashboardShown || canvasShown);
    m_pLogsToolset->setVisible(messagesShown);
    m_pStatisticsToolset->setVisible(statisticsShown);

    if (messagesShown) {
        GuiLib::BasicMessagePane *source = m_pExportLogMessages->m_pane;
        // Keeps the pane the user chose for the export as long as it is visible, and looks for
        // another only when it is missing or hidden.
        if (!source || !source->isVisible()) {
            const QList<MessagePane *> panes = {window->m_pMessagePane3, window->m_pMessagePane2,
                                                window->m_pMessagePane1};
            // The loop does not stop at the first hit. With panes 1 and 3 visible, focusIn is
            // called on 3 and then on 1, so the lowest number comes last.
            for (MessagePane *pane : panes) {
                if (pane && pane->isVisible())
                    pane->focusIn();
            }
        }
    }
    // Set here and not in updateActions: exporting needs a visible message dock, not a running
    // server. Clearing the logs does need the server.
    m_pExportLogMessages->setEnabled(messagesShown);
    const int view = WorkspaceWindow::storedView();
    m_pCanvas->setChecked(WorkspaceWindow::storedViewCanvas(view));
    // View 1 to 6 becomes position 0 to 5. value() gives null for a position outside the list,
    // where the index operator would not be allowed.
    QAction *viewAction = viewActions().value(view - 1);
    if (viewAction && !viewAction->isChecked())
        viewAction->setChecked(true);
}

// ---- File

void WorkspaceActions::filePrintClick()
{
    FlowView *current = currentFlow();
    if (!current || !core())
        return;
    // The same printer object goes to the dialog and to printFlow, so the choices made in the
    // dialog hold for the printout. Cancel prints nothing.
    if (s_printDialog(core()->printer(), mainWindow()))
        current->printFlow(core()->printer());
}

void WorkspaceActions::filePageSetupClick()
{
    if (core() && core()->pageSetupDialog())
        core()->pageSetupDialog()->exec();
}

void WorkspaceActions::fileCleanupNowClick()
{
    WorkspaceCore::cleanupNow();
}

void WorkspaceActions::fileManageLogsClick()
{
    // sender() is set only when a signal called the slot. A direct call would match neither action
    // and do nothing.
    if (sender() == m_pClearLogMessages) {
        if (s_confirm(mainWindow(), tr("Clear log messages?"),
                      tr("Are you sure you want to permanently clear all log messages?")))
            WorkspaceCore::clearLogs();
        return;
    }
    if (sender() == m_pExportLogMessages) {
        GuiLib::BasicMessagePane *pane = m_pExportLogMessages->m_pane;
        // The pane may have been hidden since it was noted; an export then does nothing instead of
        // writing logs that are not on show.
        if (pane && pane->isVisible())
            pane->exportLogs();
    }
}

// ---- Edit

void WorkspaceActions::editUndoClick()
{
    FlowView *current = currentFlow();
    // Asks the stack again and does not rely on the action's state, which dates from the last
    // updateActions.
    if (current && current->undoStack() && current->undoStack()->canUndo())
        current->undoStack()->undo();
    // Runs after the step, so that title, properties and actions show the flow as it is now.
    if (mainWindow())
        mainWindow()->updateWorkspace();
}

void WorkspaceActions::editRedoClick()
{
    FlowView *current = currentFlow();
    if (current && current->undoStack() && current->undoStack()->canRedo())
        current->undoStack()->redo();
    if (mainWindow())
        mainWindow()->updateWorkspace();
}

void WorkspaceActions::editCopyClick()
{
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    // Checks the focus again, as the action may still be enabled from the last update although the
    // focus has moved since.
    if (canvas && canvas->hasFocus() && currentFlow())
        currentFlow()->copyElements();
}

void WorkspaceActions::editPasteClick()
{
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    FlowView *current = currentFlow();
    if (!canvas || !canvas->hasFocus() || !current)
        return;
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    // The two formats are handled one after the other and do not exclude each other: data that
    // offers both is pasted as elements and as files.
    if (data->hasFormat(QString::fromLatin1(kFlowElementsFormat))) {
        current->pasteElements(false, QPoint());
        // The pasted elements may lie outside the old scene rectangle, so it is worked out again.
        if (current->scene())
            current->scene()->updateSceneRect();
    }
    if (data->hasUrls())
        current->pasteFilesToElements();
}

void WorkspaceActions::editDeleteClick()
{
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    if (canvas && canvas->hasFocus() && currentFlow())
        currentFlow()->removeSelectedElements();
}

void WorkspaceActions::editAlignHorizontallyClick()
{
    // True aligns horizontally, false vertically; editAlignVerticallyClick makes the same call
    // with false.
    if (currentFlow())
        currentFlow()->alignElements(true);
}

void WorkspaceActions::editAlignVerticallyClick()
{
    if (currentFlow())
        currentFlow()->alignElements(false);
}

void WorkspaceActions::editHoldReleaseClick()
{
    FlowView *current = currentFlow();
    if (!current || current->selectedItems().isEmpty())
        return;
    // Works on the first selected item. updateActions enables the action only for a single item
    // that says it can be held or released.
    current->holdReleaseConnection(dynamic_cast<FlowConnectionItem *>(current->selectedItems().first()));
}

void WorkspaceActions::editRetryClick()
{
    // Decides again at the click. The dashboard goes first: if it has the focus and the canvas
    // also has one retryable item selected, only the dashboard's selection is retried.
    if (retryFromDashboard())
        WorkspaceCore::wsDashboardPane()->retryCurrentSelection();
    else if (retryFromCanvas())
        currentFlow()->selectedItems().first()->retryItem(false);
    // What was just retried may not be retryable any more, so the action is set again at once.
    updateRetryAction();
}

// Shows the preferences, submits what changed and, if the data root was changed and the user
// agrees, stops all flows and restarts the server at the new root. The order is question,
// submission, stop, shutdown, start, reopening the logs, processing again.
void WorkspaceActions::editPreferencesClick()
{
    WorkspaceCore *workspace = core();
    if (!workspace || !workspace->preferencesDialog())
        return;
    UserPreferencesDialog *dialog = workspace->preferencesDialog();
    WorkspaceWindow *window = mainWindow();
    const QString rootKey = ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT;
    // The defaults are loaded first and the user's values second, told apart by the first
    // argument.
    dialog->loadPreferencesLayout(true, UserPreferencesDialog::getDefaultPreferences(), false);
    dialog->loadPreferencesLayout(false, WorkspaceCore::requestUserPreferences(), false);
    GuiLib::IProperty *root = dialog->findProperty(rootKey);
    // Taken before the dialog opens, as this is the value to go back to if the user refuses the
    // move.
    const QVariant rootBefore = root ? root->value() : QVariant();
    // Called on each way out once the dialog has been filled, whether it was cancelled, the move
    // was refused or everything went through.
    const auto finish = [] {
        if (ElementsPane *elements = WorkspaceCore::wsElementsPane())
            elements->toggleUnavailableConfigurators();
    };
    if (dialog->executeDialog() != QDialog::Accepted) {
        finish();
        return;
    }
    const bool rootMoved = dialog->m_AppDataRootChanged;
    // The move question comes before anything is submitted: Cancel puts
    // the data root back first, so the server never sees a root it is not
    // going to move to.
    if (rootMoved && !s_confirmMove(window)) {
        if (root)
            root->setValue(rootBefore, true, true);
        // The root is put back in two places: in the dialog's property above, from which the XML
        // is made, and in the cached preference values here. With only one of them reset, the two
        // would disagree.
        ConfigurationManager::m_PreferenceValues.insert(rootKey, rootBefore);
        // Refusing the move drops only the new root. Other changed server preferences are still
        // submitted, now with the old root.
        if (dialog->m_ServerPreferencesChanged)
            WorkspaceCore::submitUserPreferences(dialog->getPreferencesXMLForSaroc());
        finish();
        return;
    }
    // Goes out while the server still runs, before it is shut down below.
    if (dialog->m_ServerPreferencesChanged)
        WorkspaceCore::submitUserPreferences(dialog->getPreferencesXMLForSaroc());
    if (rootMoved && manager()) {
        manager()->stopProcessing(true);
        // Sets the wait cursor only if there is something to wait for. setOverrideCursor stacks,
        // so the call must be matched by exactly one restoreOverrideCursor.
        if (manager()->hasStoppingFlows()) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            while (manager()->hasStoppingFlows()) {
                suspendThisThread(200);
                // Events have to be handled in the wait, or the window would freeze and news of
                // stopped flows that arrives as events would not get through. User input is held
                // back so that no click starts something new in the meantime.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
            QApplication::restoreOverrideCursor();
        }
        // Stopped before the shutdown, so that the intended pause is not taken for a lost server
        // and told to the user as such.
        stopChecker();
        WorkspaceCore::shutdownService(tr("restarting processing"));
        if (!ApplicationController::startSarocService()) {
            QMessageBox::warning(window, tr("Service restart failed"),
                                 tr("Failed to restart the service. Please restart the service manually or contact "
                                    "your local system administrator."),
                                 QMessageBox::Ok);
        } else {
            startChecker();
            // Asked for after the restart, so that the panes open the database the new server
            // names. They are reopened before the processing resumes and new messages come in.
            reopenLogDatabases(WorkspaceCore::getLogsDatabaseInfo());
            manager()->startProcessing(true);
        }
    }
    finish();
}

// ---- Flow

namespace {

// Each of the three commands remembers its own folder, so an import does not change where the next
// export starts.
const QString kLastImportPath = QStringLiteral("General/LastImportPath");
const QString kLastExportPath = QStringLiteral("General/LastExportPath");
const QString kLastExportAllPath = QStringLiteral("General/LastExportAllPath");
// packageFilter spells the same ending out again; the two have to be changed together.
const QString kPackageSuffix = QStringLiteral(".sflow");

// The folder a file question starts in: the one last used, else the user's
// documents, else the home folder; one that no longer exists is passed
// over (a dialog would open at the root instead).
QString startFolder(const QString &key)
{
    // A key that was not stored yet gives an empty text and is passed over like a folder that is
    // gone.
    for (const QString &folder : {ConfigurationManager::getValue(key).toString(),
                                  FileSystemManager::getMyDocumentsPath()}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

QString packageFilter()
{
    return WorkspaceActions::tr("%1 flows").arg(DVCore::EnvManager::appName08(DVCore::ProductCustomInternal))
           + QStringLiteral(" (*.sflow)");
}

// Gives an empty text when the user cancels; the callers take that as "do nothing" and leave the
// remembered folder as it is.
QString chooseFolder(const QString &title, const QString &start)
{
    if (WorkspaceActions::s_fileChoosers.folder)
        return WorkspaceActions::s_fileChoosers.folder(mainWindow(), title, start);
    return QFileDialog::getExistingDirectory(mainWindow(), title, start,
                                             QFileDialog::ShowDirsOnly);
}

} // namespace

void WorkspaceActions::flowImportClick()
{
    FlowManager *flows = manager();
    if (!flows)
        return;
    const QString title = tr("Import flows");
    const QString start = startFolder(kLastImportPath);
    const QStringList files =
        s_fileChoosers.openFiles
            ? s_fileChoosers.openFiles(mainWindow(), title, start, packageFilter())
            : QFileDialog::getOpenFileNames(mainWindow(), title, start, packageFilter());
    if (files.isEmpty())
        return;
    // Stored before the import starts, so the folder is remembered however the import turns out.
    // For /data/in/a.sflow it is /data/in.
    ConfigurationManager::setValue(kLastImportPath, QFileInfo(files.first()).absolutePath());
    flows->importFlows(files);
}

// One selected flow is exported to a file of the user's choice; several
// into a folder, one package each.
void WorkspaceActions::flowExportClick()
{
    FlowManager *flows = manager();
    // Taken from the manager's pane when the command runs. An empty selection ends the command,
    // which matters: exportFlows with an empty list is how flowExportAllClick asks for all flows.
    const QList<FlowView *> views =
        flows && flows->flowPane() ? flows->flowPane()->selectedFlows() : QList<FlowView *>();
    if (views.isEmpty())
        return;
    const QString start = startFolder(kLastExportPath);
    if (views.size() == 1) {
        const QString title = tr("Export flow");
        // With the start folder /home/me and a flow named " Orders " the suggestion is
        // /home/me/Orders.sflow.
        const QString suggested = start + QLatin1Char('/') + views.first()->flowName().trimmed() + kPackageSuffix;
        QString file = s_fileChoosers.saveFile
                           ? s_fileChoosers.saveFile(mainWindow(), title, suggested, packageFilter())
                           : QFileDialog::getSaveFileName(mainWindow(), title, suggested, packageFilter());
        if (file.isEmpty())
            return;
        // Not each file dialog adds the ending by itself. "orders.v2" becomes "orders.v2.sflow",
        // while a name that already has it stays as it is.
        if (!file.endsWith(kPackageSuffix))
            file += kPackageSuffix;
        flows->exportFlows(file, views);
        ConfigurationManager::setValue(kLastExportPath, QFileInfo(file).absolutePath());
        return;
    }
    const QString folder = chooseFolder(tr("Export flows"), start);
    if (folder.isEmpty())
        return;
    flows->exportFlows(folder, views);
    ConfigurationManager::setValue(kLastExportPath, folder);
}

void WorkspaceActions::flowExportAllClick()
{
    FlowManager *flows = manager();
    if (!flows)
        return;
    const QString folder = chooseFolder(tr("Export all flows"), startFolder(kLastExportAllPath));
    if (folder.isEmpty())
        return;
    // The empty list stands for all flows, whatever is selected in the pane.
    flows->exportFlows(folder, {});
    ConfigurationManager::setValue(kLastExportAllPath, folder);
}

// Points all message panes to the given database, as needed after the server was restarted at
// another data root. Without a name or a window nothing happens, and the panes keep what they
// have.
void WorkspaceActions::reopenLogDatabases(const QString &database)
{
    WorkspaceWindow *window = mainWindow();
    if (database.isEmpty() || !window)
        return;
    for (MessagePane *pane : window->messagePanes())
        pane->reopenDatabase(database);
    // Asked once after all panes were reopened, so the user gets one warning and not one for each
    // pane.
    const QString message = window->logDatabaseError();
    if (!message.isEmpty())
        QMessageBox::warning(window, tr("Database error"), message, QMessageBox::Ok);
}

// ---- View

void WorkspaceActions::viewChangeClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    WorkspaceWindow *window = mainWindow();
    if (!action || !window)
        return;
    // The canvas and reset actions are not in the list and give -1, which leads to the branches
    // below.
    const int position = viewActions().indexOf(action);
    if (position >= 0) {
        // Position 0 to 5 becomes view 1 to 6, relying on the order of viewActions.
        window->goToWorkspaceView(position + 1, false, false, false);
    } else if (action == m_pResetView) {
        // Zero means the stored view, so the reset lays out the view the user is in.
        window->goToWorkspaceView(0, true, false, false);
    } else if (action == m_pCanvas) {
        const int view = WorkspaceWindow::storedView();
        // Flips the choice of the current view only. In view 4, whose canvas is hidden unless
        // stored otherwise, the first click writes true to "Workspace/ViewCanvas4".
        ConfigurationManager::setValue(QStringLiteral("Workspace/ViewCanvas") + QString::number(view),
                                       !WorkspaceWindow::storedViewCanvas(view));
        // The view is entered again to apply the choice, keeping the docks, so only the canvas
        // comes or goes.
        window->goToWorkspaceView(0, false, true, false);
    }
}

void WorkspaceActions::viewScaleClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    // An action without data gives 0, which is outside 1 to 9; so Scale to fit and Show at full
    // size get past the first branch.
    const int n = action->data().toInt();
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    if (n >= 1 && n <= 9) {
        const QString key = QStringLiteral("Workspace/Canvas/TilesInARow");
        // Has to be read before the new value is stored, or the comparison below would find no
        // change.
        const int old = ConfigurationManager::getValue(key, 3).toInt();
        ConfigurationManager::setValue(key, n);
        // Retiling is spared when the same number is chosen again or the canvas is hidden. The
        // number itself is stored either way.
        if (n != old && canvas && canvas->isVisible())
            canvas->retileThumbnails();
    } else if (action == m_pScaleToFit) {
        // The flow's own scene, scaled: it stays the active flow and can be
        // edited as at full size.
        if (canvas && currentFlow() && canvas->showsFlow())
            canvas->scaleToFit();
        // The new scale changes whether the flow can be shown at full size, so the actions are
        // worked out again.
        updateActions();
    } else if (action == m_pShowFullSize) {
        if (canvas)
            canvas->showAtFullSize();
    }
}

void WorkspaceActions::viewRefreshStatisticsClick()
{
    if (WorkspaceWindow *window = mainWindow()) {
        for (StatisticsPane *pane : window->statisticsPanes())
            pane->refreshStatistics();
    }
}

void WorkspaceActions::viewResetStatisticsClick()
{
    WorkspaceCore::resetStatistics();
    // Called directly after the reset, since the panes would otherwise go on showing the old
    // figures until their next refresh.
    viewRefreshStatisticsClick();
}

// ---- Help

void WorkspaceActions::openDocumentation(const QString &fileName)
{
    openHelpDocument(Tamsel::LangSupport::GetDocumentation(fileName));
}

// A help document that is missing, or that no program opens, is named to
// the user: a help command never ends without a word.
void WorkspaceActions::openHelpDocument(const QFileInfo &file)
{
    // Made absolute and with the platform's own separators, since it is shown to the user in both
    // messages.
    const QString path = QDir::toNativeSeparators(file.absoluteFilePath());
    if (!file.exists()) {
        QMessageBox::warning(mainWindow(), tr("Help"),
                             tr("The help document %1 is not installed.").arg(path),
                             QMessageBox::Ok);
        return;
    }
    if (!Tamsel::System::OpenWithDefaultApplication(mainWindow(), file))
        QMessageBox::warning(mainWindow(), tr("Help"),
                             tr("No program could be started to show the help document %1.")
                                 .arg(path),
                             QMessageBox::Ok);
}

void WorkspaceActions::openWebPage(const QString &page, const QString &query)
{
    // The page begins with a slash and is appended to the site; the query is set apart from it.
    // "/contentpage.php" with "id=automating" ends in "/contentpage.php?id=automating".
    QUrl url(kMakerSite + page);
    if (!query.isEmpty())
        url.setQuery(query);
    Tamsel::System::OpenWithDefaultApplication(mainWindow(), url);
}

namespace {

// Resolves a custom document's entry to its full path. An empty result covers three cases alike:
// nothing is named, there is no environment to resolve it with, or the file does not exist.
QString customFile(const QString &entry)
{
    if (entry.isEmpty() || !DVCore::EnvManager::instance())
        return QString();
    const QString path = DVCore::EnvManager::instance()->getAbsolutePath(entry);
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace

void WorkspaceActions::helpHelpCustomClick()
{
    const QString entry = DVCore::EnvManager::appCustomHelpFile();
    const QString path = customFile(entry);
    // The action was made when the file existed, but it may have gone since. The second branch
    // then passes the path on all the same, so that openHelpDocument names the missing file to the
    // user.
    if (!path.isEmpty())
        openHelpDocument(QFileInfo(path));
    else if (!entry.isEmpty() && DVCore::EnvManager::instance())
        openHelpDocument(QFileInfo(DVCore::EnvManager::instance()->getAbsolutePath(entry)));
}

void WorkspaceActions::helpHelpIndexClick()
{
    // The file name is translated too, so a language can name a document of its own. The same goes
    // for the other documents below.
    openDocumentation(tr("index.html"));
}

void WorkspaceActions::helpGettingStartedClick()
{
    openDocumentation(tr("gettingstarted.pdf"));
}

void WorkspaceActions::helpReadMeClick()
{
    openCustomOrDocumentation(DVCore::EnvManager::appCustomHelpReleaseNotes(),
                              tr("installation/releasenotes.html"));
}

void WorkspaceActions::helpLicenseAgreementClick()
{
    openCustomOrDocumentation(DVCore::EnvManager::appCustomHelpLicenseAgreement(),
                              tr("installation/licenseagreement.html"));
}

// The customisation's own document when it names one that exists, else
// ours.
void WorkspaceActions::openCustomOrDocumentation(const QString &entry, const QString &fileName)
{
    // Decided at each click, so a custom document that was removed gives way to the built-in one
    // without a restart.
    const QString path = customFile(entry);
    if (!path.isEmpty())
        Tamsel::System::OpenWithDefaultApplication(mainWindow(), QFileInfo(path));
    else
        openDocumentation(fileName);
}

void WorkspaceActions::helpTamselSoftwareHomepageClick()
{
    openWebPage(QStringLiteral("/"));
}

void WorkspaceActions::helpAutomatingApplicationClick()
{
    openWebPage(QStringLiteral("/contentpage.php"), QStringLiteral("id=automating"));
}

void WorkspaceActions::helpFlowLibraryClick()
{
    openWebPage(QStringLiteral("/flows.php"));
}

void WorkspaceActions::helpScriptLibraryClick()
{
    openWebPage(QStringLiteral("/flows.php"));
}

void WorkspaceActions::helpKnowledgeBaseClick()
{
    const QUrl custom(DVCore::EnvManager::appCustomHelpKbUrl());
    // A text without a scheme such as "https:" is a valid relative URL to QUrl but nothing a
    // browser could open. It therefore counts as not set, and the built-in page is shown.
    if (custom.isValid() && !custom.isEmpty() && !custom.scheme().isEmpty())
        Tamsel::System::OpenWithDefaultApplication(mainWindow(), custom);
    else
        openWebPage(QStringLiteral("/kboverview.php"));
}

void WorkspaceActions::helpReportProblemClick()
{
    const QUrl custom(DVCore::EnvManager::appCustomHelpReportProblemUrl());
    // The same test as for the knowledge base: only a custom address with a scheme replaces the
    // built-in page.
    if (custom.isValid() && !custom.isEmpty() && !custom.scheme().isEmpty())
        Tamsel::System::OpenWithDefaultApplication(mainWindow(), custom);
    else
        openWebPage(QStringLiteral("/reportaproblem.php"));
}

void WorkspaceActions::helpAboutClick()
{
    // Lives on the stack for the length of exec, which returns when the user closes it.
    SplashScreen about(mainWindow(), false);
    about.exec();
}

} // namespace Omvika
