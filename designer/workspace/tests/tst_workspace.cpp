// The designer's workspace in process: the workspace core, its main window,
// views, actions and property-editor host, connected to the real server
// program of this build in a data root of the test's own on free ports of
// 127.0.0.1.
#include "serverprogram.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/elementspane/elementspane.h"
#include "designer/elementspane/elementitem.h"
#include "designer/canvas/canvasservices.h"
#include "guilib/property/editordispatch.h"
#include "core/flow/flow.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/preferences/userpreferencesdialog.h"
#include "guilib/property/propertiesexplorer.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/about/splashscreen.h"
#include "guilib/dashboard/dashboardpane.h"
#include "designer/filespane/filespane.h"
#include "designer/flowspane/flowpane.h"
#include "guilib/property/iproperty.h"
#include "guilib/logview/logtableview.h"
#include "designer/messagepane/messagepane.h"
#include "guilib/system/system.h"
#include "designer/workspace/peappproxy.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "platform/instance/importsequence.h"
#include "platform/instance/singleinstance.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QHostAddress>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <atomic>
#include <memory>
#include <thread>

using namespace Omvika;

namespace {

// A null-terminated list like argv. Neither ServerProgram::start nor EnvManager::initialize is
// given a count here, so the closing nullptr has to stay.
const char *const kArguments[] = {"tst_workspace", nullptr};
// The path comes from the build through the macro. The same program is started in initTestCase,
// gives its folder to the ApplicationController, and is run once more with "-t" to stop the server
// in serverThatStopsAndComesBackIsFollowed.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);

// Creates the file or empties an existing one and writes a single byte. False means that the
// folder is missing or not writable. The QFile closes on return, so the file is complete on disk
// when the caller goes on.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

// All cases share one core, one window, one server and one settings store, and Qt Test runs the
// slots in the order they are declared here, not in the order of their definitions below. A case
// therefore starts from what the earlier ones left: the view, stored layouts, loaded flows, even
// whether the window has closed. The cases that move the data root, close the window and destroy
// the core stand at the end because they can't be undone for a following case.
class tst_Workspace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void comesUpWithEveryPaneInItsDock();
    void canvasReachesTheShell();
    void messages_data();
    void messages();
    void startUpOnlyQueues();
    void sequenceDuringImportFollows();
    void emptyListsAnswerAtOnce();
    void registerHeaderReplaces();
    void actionsWithoutAFlow();
    void views_data();
    void views();
    void canvasToggleKeepsDocks();
    void everyViewKeepsTheCanvasAndItsLayout();
    void panesShownTogetherShareTheirArea();
    void storedViewOutsideRange();
    void availableJobs();
    void editorsReachTheirFamilies();
    void dialogsShow();
    void printsTheCurrentFlow();
    void emptyFlowTakesPasteAndScales();
    void laterStartsMessagesOutliveTheirSocket();
    void importAndExportAskForTheirFiles();
    void help_data();
    void help();
    void helpKeyWithoutDocumentsSaysSo();
    void customHelp();
    void splashAboutAndPageSetup();
    void reopenedLogDatabaseThatFails();
    // Declared ahead of the two data-root moves although it is defined after them: it stops and
    // restarts the process held by m_server, and a move that is proceeded with ends that process
    // and puts another in its place.
    void serverThatStopsAndComesBackIsFollowed();
    void cancelledDataRootMoveRevertsFirst();
    void proceededDataRootMoveRestartsTheServer();
    void cancelledCloseKeepsTheDesignerGoing();
    void closeShutsTheServerDown();
    void dialogAfterTheCloseIsNotWaitedOn();
    // Last: the core goes.
    void coreTakesItsWindowAlong();

private:
    // Returns the number of times the move question came up, so 1 is the normal answer and 0 means
    // that the edit never got as far as the question. `before` may be null when the caller has no
    // use for the old root.
    int moveDataRoot(const QString &newRoot, bool proceed, QString *before);
    // An empty flow named `name` loaded into the flow manager from `file`
    // (in the case's folder), not shown in the flows pane when `noPane`.
    FlowView *loadNamedFlow(const QString &id, const QString &name, const QString &file, bool noPane);

    // Members are destroyed in reverse order, so the folder of m_data would be removed while
    // m_server still exists. cleanupTestCase stops the server explicitly before that can happen.
    ServerProgram m_server;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<WorkspaceCore> m_core;
    // One entry for each call of the importer, in call order. The grouping matters: two files in
    // one batch are one entry with two paths, while two batches of one file are two entries.
    QList<QStringList> m_imports;
    // Titles of the modal dialogs that came up (and were cancelled), and
    // their classes.
    QStringList m_dialogs;
    // Filled and cleared together with m_dialogs, so the same index means the same dialog in both.
    // It serves where the title says too little, as with the splash screen.
    QStringList m_dialogClasses;
    // A QPointer, so it turns null when the dialog is deleted and a new dialog at the same address
    // is not taken for the old one. A dialog object that is kept and comes up twice in a row is
    // cancelled both times but noted once. init() does not clear it.
    QPointer<QDialog> m_lastRejected;
    // A dialog the case answers itself; the watch leaves it alone.
    QPointer<QDialog> m_drivenDialog;
    // Ticks are delivered by whatever event loop is running, also the one inside a dialog's
    // exec(). That is how a dialog is cancelled while the case that caused it is still blocked in
    // the call.
    QTimer m_dialogWatch;
    // 15 s of ticks: longer than any loop of the cases' own that runs
    // without a modal window (laterStartsMessagesOutliveTheirSocket waits
    // up to 10 s in one), well short of the test's time-out.
    static constexpr int kTicksOfAStuckLoop = 300;
    // Counts ticks in a row: a single tick that finds a modal window, a popup or no running loop
    // sets it back to 0.
    int m_ticksWithoutModalWindow = 0;
};

void tst_Workspace::initTestCase()
{
    // The order of the set-up matters: the data root first, then the server in it, then the dialog
    // watch, and only then the core, which has to find a server to connect to.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    // start() answers with an error text, and an empty text means success. The text becomes the
    // failure message, so a server that can't start says why.
    const QString error = m_server.start(kProgram, m_data->path(), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Any modal dialog is noted and cancelled, so that a stray question
    // fails the case that expects none instead of hanging the program.
    m_dialogWatch.setInterval(50);
    // QTEST_MAIN runs the cases without an outer exec(), and QTest's own waits only call
    // processEvents(). loopLevel() is therefore 0 in a plain case, and a higher level means that
    // some code, a dialog or a loop of the case, is inside an exec().
    connect(&m_dialogWatch, &QTimer::timeout, this, [this] {
        // A modal loop that goes on while no modal window (and no popup) is
        // shown can never be ended by a user: the program is stopped with
        // that cause rather than left to hang. A loop whose window has just
        // closed ends before the next ticks, so only a lasting state counts.
        if (QThread::currentThread()->loopLevel() > 0 && !QApplication::activeModalWidget()
            && !QApplication::activePopupWidget()) {
            // With a tick every 50 ms the 300th comes after about 15 s. qFatal ends the whole
            // program, which is wanted here: the blocked call would never return to let the case
            // fail.
            if (++m_ticksWithoutModalWindow == kTicksOfAStuckLoop)
                qFatal("A modal loop runs on with no modal window shown");
        } else {
            m_ticksWithoutModalWindow = 0;
        }
        // With no modal widget, or with one that is not a QDialog, the cast gives null and the
        // tick does nothing more.
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // The please-wait dialog is the designer's own waiting, not a question.
        if (modal && !qobject_cast<ServerOperationDialog *>(modal) && modal != m_drivenDialog) {
            // A dialog that closes with some delay is seen once.
            if (modal == m_lastRejected) {
                modal->reject();
                return;
            }
            // Title and class are recorded before reject(), because reject() can run further code
            // at once and may end in the dialog's deletion. Recording first also keeps the list in
            // the order in which the dialogs came up.
            m_lastRejected = modal;
            m_dialogs.append(modal->windowTitle());
            m_dialogClasses.append(QString::fromLatin1(modal->metaObject()->className()));
            modal->reject();
        }
    });
    // Started before the core is made, so a dialog that comes up during construction or connection
    // is caught too. The check on m_dialogs further down then demands that there was none.
    m_dialogWatch.start();
    // The server program is the one of this build, not one beside the test.
    ApplicationController::setProgramFolder(QFileInfo(kProgram).absolutePath());
    m_core = std::make_unique<WorkspaceCore>();
    ApplicationController::setSarocConnection(m_core->sarocConnection());
    // The window is really shown, since many cases ask docks and actions for isVisible(), which is
    // false for the children of a hidden window. Cases that depend on exact room set a size of
    // their own.
    m_core->mainWindowObject()->resize(1200, 800);
    m_core->mainWindowObject()->show();
    QVERIFY(m_core->connectSaroc());
    m_core->perfromPostConnectionInit();
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
    // From here on, batches that arrive as messages are only recorded in m_imports and not
    // imported. A case that sets its own importer has to put this recorder back, because the core
    // keeps the function it was given last.
    m_core->setImporter([this](const QStringList &paths) { m_imports.append(paths); });
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void tst_Workspace::cleanupTestCase()
{
    // After a full run coreTakesItsWindowAlong has already emptied the pointer and this does
    // nothing. When only some cases were run, the core has to go here, while the server it is
    // connected to still answers.
    m_core.reset();
    m_server.stop();
    // The program folder is set for the whole process and not for the core, so resetting the core
    // does not undo it.
    ApplicationController::setProgramFolder(QString());
}

// Runs before each case and, for a case with data, before each row. Clearing at the start and not
// at the end of a case matters because a failed QVERIFY returns at once and would skip a clean-up
// written after it.
void tst_Workspace::init()
{
    m_imports.clear();
    m_dialogs.clear();
    m_dialogClasses.clear();
    WorkspaceActions::s_serverRunningOverride = {};
}

void tst_Workspace::comesUpWithEveryPaneInItsDock()
{
    WorkspaceWindow *window = m_core->mainWindowObject();
    QCOMPARE(window->windowTitle(), QStringLiteral("Lomvard"));
    const QStringList names = {QStringLiteral("Elements"),     QStringLiteral("Folders"),
                               QStringLiteral("Files"),        QStringLiteral("Flows"),
                               QStringLiteral("Properties"),   QStringLiteral("Messages"),
                               QStringLiteral("Messages 2"),   QStringLiteral("Messages 3"),
                               QStringLiteral("Statistics"),   QStringLiteral("Statistics 2"),
                               QStringLiteral("Statistics 3"), QStringLiteral("Progress"),
                               QStringLiteral("Dashboard"),    QStringLiteral("Users")};
    // The size is checked before the loop indexes m_Docks with the positions of `names`. The order
    // counts as well: names[i] has to be the object name of m_Docks[i], so a new pane must be put
    // into this list at the same position.
    QCOMPARE(window->m_Docks.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(window->m_Docks[i]->objectName(), names[i]);
        QVERIFY2(window->m_Docks[i]->widget(), qPrintable(names[i]));
        QVERIFY(window->m_Docks[i]->minimumWidth() >= 130 && window->m_Docks[i]->minimumHeight() >= 100);
    }
    // QCOMPARE wants both sides of one type, and centralWidget() returns a plain QWidget pointer,
    // hence the cast.
    QCOMPARE(window->centralWidget(), static_cast<QWidget *>(window->m_pCanvas));
    QCOMPARE(window->m_pCanvas->objectName(), QStringLiteral("Canvas"));
    QVERIFY(WorkspaceCore::wsDashboardPane());
    QVERIFY(WorkspaceCore::m_WorkspaceHeaders.contains(QStringLiteral("Workspace/Headers/MessagePane3")));
    QVERIFY(m_core->actions()->isCheckerRunning());
    QCOMPARE(m_core->actions()->toolBars().size(), 10);
    QCOMPARE(window->menuBar()->actions().size(), 5);
    // Every tool-bar button shows an image, enabled and disabled, and the
    // small image where a pane's own buttons use it.
    for (QToolBar *bar : m_core->actions()->toolBars()) {
        // A missing image file does not make QIcon fail; it only yields null pixmaps. Asking for
        // the pixmap in both modes is what brings such a gap to light.
        for (QAction *action : bar->actions()) {
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
                QVERIFY2(!action->icon().pixmap(QSize(32, 32), mode).isNull(), qPrintable(action->text()));
        }
    }
    // The elements of a braced list in a range-based for must have one type, so the first pointer
    // is cast to QAction. The sizes are read from availableSizes(), since pixmap(32, 32) would
    // also answer with a smaller image and hide that the large one is missing.
    for (QAction *action : {static_cast<QAction *>(m_core->actions()->m_pExportLogMessages),
                            m_core->actions()->m_pClearLogMessages, m_core->actions()->m_pStartProcessing,
                            m_core->actions()->m_pStopProcessing, m_core->actions()->m_pRetry,
                            m_core->actions()->m_pRefreshStatistics, m_core->actions()->m_pResetStatistics}) {
        QVERIFY2(action->icon().availableSizes().contains(QSize(16, 16)), qPrintable(action->text()));
        QVERIFY2(action->icon().availableSizes().contains(QSize(32, 32)), qPrintable(action->text()));
    }
    QVERIFY(!QIcon(QStringLiteral(":/Images/Ui/img_Copy.png")).pixmap(QSize(32, 32)).isNull());
}

void tst_Workspace::canvasReachesTheShell()
{
    // The canvas does not call the shell directly but goes through the function members of this
    // one shared object, which the shell fills. All ten are checked for being set before the code
    // below calls four of them.
    CanvasServices &services = CanvasServices::instance();
    WorkspaceActions *actions = m_core->actions();
    // Every hook of the canvas that the shell owns is filled.
    QVERIFY(services.shownProperties && services.showFolderPath && services.workspaceAction
            && services.tilesInARowMenu && services.fillAddMenu && services.updateActions
            && services.updateRetryAction && services.syncFlowsPaneProperties
            && services.loadProperties && services.retryJobs);
    // Actions are found by their full text, ampersand included, so rewording a menu entry breaks
    // the lookup for the canvas. An unknown text gives null, which callers have to expect.
    QCOMPARE(services.workspaceAction(QStringLiteral("&Copy")), actions->m_pCopy);
    QCOMPARE(services.workspaceAction(QStringLiteral("S&cale to fit")), actions->m_pScaleToFit);
    QVERIFY(!services.workspaceAction(QStringLiteral("no such action")));
    QCOMPARE(services.tilesInARowMenu(), actions->m_pTilesMenu);
    // What the properties pane shows is what the canvas is told.
    GuiLib::PropertiesExplorer *properties = WorkspaceCore::wsPropertiesPane();
    // Both sides must be the same root object, not merely equal content: after the properties pane
    // gets another root, the hook has to give the new one.
    QCOMPARE(services.shownProperties(), properties->explorerModel()->root());

    // "Add": the elements pane's groups with the pane's own actions, but
    // without the connection tool.
    QMenu add;
    services.fillAddMenu(&add);
    ElementsPane *pane = WorkspaceCore::wsElementsPane();
    QVERIFY(!add.actions().isEmpty());
    QCOMPARE(add.actions().first()->text(), pane->topLevelItem(0)->text(0));
    // The menu must reuse the pane's own action objects. New actions with the same texts would not
    // be keys of this map and would fail the check in the loop.
    const QMap<QAction *, QString> known = pane->elementActions();
    // The connection tool is identified by its position, as the first child of the first group in
    // the elements pane. Changing the order of the pane's groups or tools changes which element
    // this case expects to be left out.
    const QString connectionTool =
        static_cast<ElementItem *>(pane->topLevelItem(0)->child(0))->elementId();
    // Counts the entries looked at, because the inner loop would also pass for groups whose menus
    // are all empty.
    int offered = 0;
    for (QAction *group : add.actions()) {
        QVERIFY(group->menu());
        for (QAction *entry : group->menu()->actions()) {
            QVERIFY(known.contains(entry));
            QVERIFY(known.value(entry) != connectionTool);
            ++offered;
        }
    }
    QVERIFY(offered > 0);
}

void tst_Workspace::messages_data()
{
    QTest::addColumn<QStringList>("files");     // made in the files folder
    QTest::addColumn<QStringList>("messages");  // "%1" stands for the folder
    QTest::addColumn<QList<QStringList>>("imports");

    // The rows use the sequence's own constants, so a change of the marker texts or of the
    // separator does not need a change here.
    const QString start = ImportSequence::kStartMessage;
    const QString end = ImportSequence::kEndMessage;
    const QString sep = ImportSequence::kSeparator;
    QTest::newRow("act") << QStringList() << QStringList{QStringLiteral("act")} << QList<QStringList>();
    QTest::newRow("ctrl and empty") << QStringList() << QStringList{QStringLiteral("ctrl"), QString()}
                                    << QList<QStringList>();
    // A later start hands over its whole argument list, program path first. Of the three parts
    // only a.sflow is an existing file with the package suffix, so the batch has one path.
    QTest::newRow("one package among other arguments")
        << QStringList{QStringLiteral("a.sflow"), QStringLiteral("notes.txt")}
        << QStringList{start, QStringLiteral("/usr/bin/Lomvard") + sep + QStringLiteral("%1/a.sflow") + sep
                                  + QStringLiteral("%1/notes.txt"),
                       end}
        << QList<QStringList>{{QStringLiteral("%1/a.sflow")}};
    // Three near misses in one sequence: B.SFLOW exists but has its suffix in capitals, d.sflow is
    // a folder, and missing.sflow is not there. Nothing is left to import, and the importer must
    // not be called with an empty list. No other row or case may create missing.sflow in the
    // shared folder.
    QTest::newRow("no package") << QStringList{QStringLiteral("B.SFLOW"), QStringLiteral("d.sflow/")}
                                << QStringList{start,
                                               QStringLiteral("%1/B.SFLOW") + sep + QStringLiteral("%1/d.sflow")
                                                   + sep + QStringLiteral("%1/missing.sflow"),
                                               end}
                                << QList<QStringList>();
    // A list of paths that comes outside a start and end pair forms a batch by itself and is
    // imported at once.
    QTest::newRow("path list without markers")
        << QStringList{QStringLiteral("c.sflow")} << QStringList{QStringLiteral("%1/c.sflow")}
        << QList<QStringList>{{QStringLiteral("%1/c.sflow")}};
    // Shows that the markers are counted. After start, start, e, end there are two starts and one
    // end, so e.sflow only waits. f.sflow joins it, the second end makes the counts equal, and
    // both files go out in one batch.
    QTest::newRow("two sequences, nested")
        << QStringList{QStringLiteral("e.sflow"), QStringLiteral("f.sflow")}
        << QStringList{start, start, QStringLiteral("%1/e.sflow"), end, QStringLiteral("%1/f.sflow"), end}
        << QList<QStringList>{{QStringLiteral("%1/e.sflow"), QStringLiteral("%1/f.sflow")}};
}

void tst_Workspace::messages()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, messages);
    QFETCH(QList<QStringList>, imports);
    const QString folder = m_files->path();
    for (const QString &file : files) {
        // A trailing slash in the row asks for a folder in place of a file, as for d.sflow. The
        // files of all rows stay in m_files until the end, so rows use different names.
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(folder).mkpath(file));
        else
            QVERIFY(touch(folder + QLatin1Char('/') + file));
    }
    // processMessage() is checked right after the loop without any wait, so in this state it has
    // to finish the import before it returns. The copy of the message is needed because replace()
    // changes the string in place.
    for (const QString &message : messages)
        m_core->processMessage(QString(message).replace(QStringLiteral("%1"), folder));
    QList<QStringList> expected;
    for (const QStringList &batch : imports) {
        QStringList paths;
        for (const QString &path : batch)
            paths << QString(path).replace(QStringLiteral("%1"), folder);
        expected << paths;
    }
    QCOMPARE(m_imports, expected);
    // Once a batch is handed over, both counters are back at 0 and the queue is empty. Counts left
    // over would make the next sequence end too early or never.
    QCOMPARE(m_core->importSequence().starts(), 0);
    QCOMPARE(m_core->importSequence().ends(), 0);
    QVERIFY(m_core->importSequence().queue().isEmpty());
}

void tst_Workspace::startUpOnlyQueues()
{
    const QString path = m_files->filePath(QStringLiteral("startup.sflow"));
    QVERIFY(touch(path));
    // While this flag is set, a complete sequence stays in the queue and the importer is not
    // called. No check stands between setting and clearing the flag, so a failure can't return
    // early and leave it set for the following cases.
    ApplicationController::m_PerformingStartupSequence = true;
    m_core->processMessage(ImportSequence::kStartMessage);
    m_core->processMessage(QStringLiteral("/usr/bin/Lomvard") + ImportSequence::kSeparator + path);
    m_core->processMessage(ImportSequence::kEndMessage);
    ApplicationController::m_PerformingStartupSequence = false;
    QVERIFY(m_imports.isEmpty());
    // The queue already holds the filtered result: the program path from the argument list is gone
    // and only the package remains.
    QCOMPARE(m_core->importSequence().queue(), QStringList{path});
    // The check after the start-up imports the batch and, since it did,
    // opens no new-flow wizard although the designer holds no flow.
    QVERIFY(m_core->flowManagerObject()->managedFlows().isEmpty());
    m_core->performPostStartupCheck();
    QCOMPARE(m_imports, QList<QStringList>{QStringList{path}});
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
}

void tst_Workspace::sequenceDuringImportFollows()
{
    const QString first = m_files->filePath(QStringLiteral("first.sflow"));
    const QString second = m_files->filePath(QStringLiteral("second.sflow"));
    QVERIFY(touch(first));
    QVERIFY(touch(second));
    // This importer sends a second sequence while the first import is still running. On its second
    // call m_imports has two entries, so it does not send again and the chain ends there.
    m_core->setImporter([this, second](const QStringList &paths) {
        m_imports.append(paths);
        if (m_imports.size() == 1) {
            // Arrives from a nested event loop while the first import runs.
            m_core->processMessage(ImportSequence::kStartMessage);
            m_core->processMessage(second);
            m_core->processMessage(ImportSequence::kEndMessage);
            // The new sequence has to wait: right after its end marker there is still one import.
            // A QCOMPARE in a lambda returns from the lambda only, but the failure is recorded for
            // the case all the same.
            QCOMPARE(m_imports.size(), 1);
        }
    });
    // This single call returns after both batches. The core runs the importer for first.sflow,
    // finds second.sflow queued when it comes back, and runs the importer again.
    m_core->processMessage(first);
    m_core->setImporter([this](const QStringList &paths) { m_imports.append(paths); });
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(m_imports, (QList<QStringList>{{first}, {second}}));
}

void tst_Workspace::emptyListsAnswerAtOnce()
{
    QStringList failed;
    // The two calls answer an empty list differently: removing nothing is a success with no failed
    // ids, while retrying nothing is false, since no job was retried.
    QVERIFY(WorkspaceCore::removeFlows({}, failed));
    QVERIFY(failed.isEmpty());
    QVERIFY(!WorkspaceCore::retryJobs({}));
}

void tst_Workspace::registerHeaderReplaces()
{
    QTreeView first;
    QTreeView second;
    const QString key = QStringLiteral("Workspace/Headers/TestPane");
    WorkspaceCore::registerHeader(key, first.header());
    WorkspaceCore::registerHeader(key, second.header());
    QCOMPARE(WorkspaceCore::m_WorkspaceHeaders.value(key), second.header());
    // The map is static while both views are local to this case. The entry has to go before the
    // views do, or the map would go on naming a header that no longer exists.
    WorkspaceCore::m_WorkspaceHeaders.remove(key);
}

void tst_Workspace::actionsWithoutAFlow()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    // View 5 has no canvas and no active flow, and it is not the Design view, so the F3 key at the
    // end has a visible change to make.
    window->goToWorkspaceView(5, false, false, false);
    QVERIFY(!m_core->flowManagerObject()->activeFlow());
    for (bool running : {false, true}) {
        // updateActions() takes the server's state from this function when it is set, so both
        // states can be tried without stopping the real server. `running` is captured by value
        // because the function outlives the loop's pass.
        WorkspaceActions::s_serverRunningOverride = [running] { return running; };
        actions->updateActions();
        for (QAction *action : {actions->m_pPrint, actions->m_pCopy, actions->m_pDelete, actions->m_pSelectAll,
                                actions->m_pAlignHorizontally, actions->m_pAlignVertically, actions->m_pHoldRelease,
                                actions->m_pScaleToFit, actions->m_pPaste, actions->m_pUndo, actions->m_pRedo})
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        // With no step to undo or redo the texts are the bare words. Comparing them makes sure
        // that nothing of an earlier flow's step remains in the menu.
        QCOMPARE(actions->m_pUndo->text(), QStringLiteral("&Undo"));
        QCOMPARE(actions->m_pRedo->text(), QStringLiteral("&Redo"));
        for (QAction *action : {actions->m_pStatistics, actions->m_pUsers, actions->m_pRefreshStatistics,
                                actions->m_pResetStatistics, actions->m_pClearLogMessages})
            QCOMPARE(action->isEnabled(), running);
    }
    // Through the keyboard: F3 is the Design view.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F3);
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/View")).toInt(), 1);
    QVERIFY(actions->m_pDesign->isChecked());
    // isVisibleTo() asks whether the tool bar would be shown in the window, so the answer depends
    // on the view alone and not on how the desktop treats the window.
    QVERIFY(actions->m_pUndoToolset->isVisibleTo(window));
    QVERIFY(!actions->m_pStatisticsToolset->isVisibleTo(window));
}

void tst_Workspace::views_data()
{
    // The view number is used in two ways below: less one it is the index into viewActions(), and
    // as it stands it is the suffix of the settings keys. Docks are listed in any order, as both
    // lists are sorted before they are compared.
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("canvas");
    QTest::addColumn<QStringList>("docks");
    const QStringList design = {QStringLiteral("Elements"), QStringLiteral("Flows"), QStringLiteral("Properties"),
                                QStringLiteral("Folders"), QStringLiteral("Files")};
    QTest::newRow("1 Design") << 1 << true << design;
    QTest::newRow("2 Test") << 2 << true
                            << design + QStringList{QStringLiteral("Messages"), QStringLiteral("Progress"),
                                                    QStringLiteral("Dashboard")};
    QTest::newRow("3 Run") << 3 << true
                           << QStringList{QStringLiteral("Flows"), QStringLiteral("Dashboard"),
                                          QStringLiteral("Progress"), QStringLiteral("Messages")};
    QTest::newRow("4 Messages") << 4 << false
                                << QStringList{QStringLiteral("Messages"), QStringLiteral("Messages 2"),
                                               QStringLiteral("Messages 3")};
    QTest::newRow("5 Statistics") << 5 << false
                                  << QStringList{QStringLiteral("Statistics"), QStringLiteral("Statistics 2"),
                                                 QStringLiteral("Statistics 3")};
    QTest::newRow("6 Users") << 6 << false << QStringList{QStringLiteral("Users")};
}

void tst_Workspace::views()
{
    QFETCH(int, view);
    QFETCH(bool, canvas);
    QFETCH(QStringList, docks);
    WorkspaceWindow *window = m_core->mainWindowObject();
    // The factory layout of each view, as after a reset.
    WorkspaceActions::s_serverRunningOverride = [] { return true; };
    // The reset after the switch is needed because settings outlive a case: an earlier one may
    // have stored another layout for this view. The server counts as running, since actions such
    // as Statistics and Users are off without it and a disabled action ignores trigger().
    m_core->actions()->viewActions().at(view - 1)->trigger();
    m_core->actions()->m_pResetView->trigger();
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/View")).toInt(), view);
    // Each view has its own two keys. For view 4 they are Workspace/ViewCanvas4, which must be
    // false, and Workspace/ViewLayout4, which must hold a saved layout.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/ViewCanvas") + QString::number(view)).toBool(),
             canvas);
    QVERIFY(!ConfigurationManager::getValue(QStringLiteral("Workspace/ViewLayout") + QString::number(view))
                 .toByteArray()
                 .isEmpty());
    QStringList shown;
    for (WorkspaceDockWidget *dock : window->m_Docks) {
        if (dock->isVisible())
            shown << dock->objectName();
        // Beside a canvas a dock may go left, right or below. Without one only the bottom area is
        // allowed, so the docks fill the window together.
        QCOMPARE(dock->allowedAreas(), canvas ? (Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea
                                                 | Qt::BottomDockWidgetArea)
                                              : Qt::DockWidgetAreas(Qt::BottomDockWidgetArea));
    }
    QStringList expected = docks;
    expected.sort();
    shown.sort();
    QCOMPARE(shown, expected);
    // In a view without the canvas the window has no central widget at all; the canvas is taken
    // out and not just hidden.
    QCOMPARE(window->centralWidget() != nullptr, canvas);
    QVERIFY(m_core->actions()->viewActions().at(view - 1)->isChecked());
    if (view == 4) {
        // One below the other.
        QVERIFY(window->m_pMessagesDock2->y() > window->m_pMessagesDock1->y());
        QVERIFY(window->m_pMessagesDock3->y() > window->m_pMessagesDock2->y());
    }
    QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("view-%1").arg(view)).isEmpty());
}

// Each view with the canvas keeps at least a third of the window's height
// for it, as laid out first and after a layout stored with less; each view
// keeps its own layout while the others change; "Reset view" brings back
// the view's first layout.
void tst_Workspace::everyViewKeepsTheCanvasAndItsLayout()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    WorkspaceActions::s_serverRunningOverride = [] { return true; };
    window->resize(900, 620);
    // A resize or a new layout posts further events, which can post more in turn. Several passes
    // let the sizes come to rest before they are measured.
    const auto settle = [] {
        for (int n = 0; n < 5; ++n)
            QCoreApplication::processEvents();
    };
    const auto canvasHeight = [&] {
        settle();
        // Height 0 for a missing canvas makes the check for a third of the window fail, so a lost
        // canvas is not overlooked.
        return window->centralWidget() ? window->centralWidget()->height() : 0;
    };
    const auto go = [&](QAction *view) {
        view->trigger();
        settle();
    };
    const auto bottomDocks = [&] {
        QList<QDockWidget *> docks;
        for (WorkspaceDockWidget *dock : window->m_Docks) {
            if (dock->isVisible() && !dock->isFloating()
                && window->dockWidgetArea(dock) == Qt::BottomDockWidgetArea)
                docks.append(dock);
        }
        return docks;
    };
    QMap<QString, int> first;
    for (QAction *view : {actions->m_pDesign, actions->m_pTest, actions->m_pRun}) {
        go(view);
        actions->m_pResetView->trigger();
        const int height = canvasHeight();
        // Multiplied and not divided, to avoid rounding. In a window 620 high the canvas needs
        // 207, because 206 times 3 is 618 and falls short.
        QVERIFY2(height * 3 >= window->height(),
                 qPrintable(QStringLiteral("%1: canvas %2 of %3").arg(view->text()).arg(height).arg(window->height())));
        first.insert(view->text(), height);
        if (view != actions->m_pDesign)
            QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("canvas-in-") + view->text().remove(QLatin1Char('&')))
                         .isEmpty());
    }
    // The operator gives Design's bottom panes more room; Test and Run keep
    // theirs, and Design its own when it comes back.
    go(actions->m_pDesign);
    const QList<QDockWidget *> bottom = bottomDocks();
    QVERIFY(!bottom.isEmpty());
    // Only the first bottom dock is named, and 80 more for it comes out of the canvas above. The
    // check that follows confirms that the canvas did shrink; without that, the later comparisons
    // would pass even if nothing were stored per view.
    window->resizeDocks({bottom.first()}, {bottom.first()->height() + 80}, Qt::Vertical);
    const int designed = canvasHeight();
    QVERIFY(designed < first.value(actions->m_pDesign->text()));
    go(actions->m_pTest);
    QCOMPARE(canvasHeight(), first.value(actions->m_pTest->text()));
    go(actions->m_pRun);
    QCOMPARE(canvasHeight(), first.value(actions->m_pRun->text()));
    go(actions->m_pDesign);
    QCOMPARE(canvasHeight(), designed);
    // Reset brings back the first layout.
    actions->m_pResetView->trigger();
    QCOMPARE(canvasHeight(), first.value(actions->m_pDesign->text()));

    // A layout that leaves the canvas a strip, stored as it was left, comes
    // back with a usable canvas.
    go(actions->m_pRun);
    const QList<QDockWidget *> runBottom = bottomDocks();
    QVERIFY(!runBottom.isEmpty());
    // Asks for the whole window height. Qt grants as much as the minimum sizes allow, which leaves
    // the canvas as low as it can get. Going to Design stores this as Run's layout, and coming
    // back has to restore it and still leave the canvas its third.
    window->resizeDocks({runBottom.first()}, {window->height()}, Qt::Vertical);
    go(actions->m_pDesign);
    go(actions->m_pRun);
    QVERIFY2(canvasHeight() * 3 >= window->height(), qPrintable(QString::number(canvasHeight())));
    go(actions->m_pDesign);
}

// Messages, Progress, Statistics and Users ticked in the Design view: every
// docked pane is whole inside the window, none covers another, and each
// keeps room for its title bar's buttons.
void tst_Workspace::panesShownTogetherShareTheirArea()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    WorkspaceActions::s_serverRunningOverride = [] { return true; };
    window->resize(900, 620);
    actions->m_pDesign->trigger();
    // Design's first layout shows none of the four panes. That is a condition for what follows,
    // since toggleViewAction() would hide a pane that is already shown.
    actions->m_pResetView->trigger();
    for (WorkspaceDockWidget *dock : {window->m_pMessagesDock1, window->m_pProgressDock,
                                      window->m_pStatisticsDock1, window->m_pUsersDock}) {
        dock->toggleViewAction()->trigger();
        QVERIFY(dock->isVisible());
    }
    for (int n = 0; n < 5; ++n)
        QCoreApplication::processEvents();
    QList<QDockWidget *> shown;
    for (WorkspaceDockWidget *dock : window->m_Docks) {
        // A pane that is only a tab behind another has no place inside the window and is left out
        // here. The next loop accepts it through tabifiedDockWidgets(), and the geometry checks
        // apply to the panes that take up room.
        if (dock->isVisible() && !dock->isFloating() && dock->geometry().intersects(window->rect()))
            shown.append(dock);
    }
    // Each ticked pane is shown, beside the others or as a tab.
    for (WorkspaceDockWidget *dock : {window->m_pMessagesDock1, window->m_pProgressDock,
                                      window->m_pStatisticsDock1, window->m_pUsersDock})
        QVERIFY2(shown.contains(dock) || !window->tabifiedDockWidgets(dock).isEmpty(), qPrintable(dock->objectName()));
    QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("four-panes-together")).isEmpty());
    for (QDockWidget *dock : std::as_const(shown)) {
        QVERIFY2(window->rect().contains(dock->geometry()),
                 qPrintable(dock->objectName() + QStringLiteral(" reaches out of the window")));
        QVERIFY2(dock->width() >= dock->minimumSizeHint().width() && dock->height() >= dock->minimumSizeHint().height(),
                 qPrintable(dock->objectName() + QStringLiteral(" is cut")));
        for (QDockWidget *other : std::as_const(shown)) {
            if (other != dock)
                QVERIFY2(!dock->geometry().intersects(other->geometry()),
                         qPrintable(dock->objectName() + QStringLiteral(" covers ") + other->objectName()));
        }
    }
    // Puts Design back to its first layout, so the four extra panes do not stay in the stored
    // layout that later cases meet.
    actions->m_pResetView->trigger();
}

void tst_Workspace::canvasToggleKeepsDocks()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    actions->m_pTest->trigger();
    // The key belongs to Test, which is view 2. Its canvas is on at this point because views()
    // left the view in its factory state.
    const QString key = QStringLiteral("Workspace/ViewCanvas2");
    QVERIFY(ConfigurationManager::getValue(key).toBool());
    QStringList before;
    for (WorkspaceDockWidget *dock : window->m_Docks) {
        if (dock->isVisible())
            before << dock->objectName();
    }
    // Taking the canvas out must change the setting, the central widget and the tick of the action
    // together, and must not touch the docks. The second trigger brings all of it back, so Test is
    // left as it was found.
    actions->m_pCanvas->trigger();
    QCOMPARE(ConfigurationManager::getValue(key).toBool(), false);
    QVERIFY(!window->centralWidget());
    QVERIFY(!actions->m_pCanvas->isChecked());
    QStringList after;
    for (WorkspaceDockWidget *dock : window->m_Docks) {
        if (dock->isVisible())
            after << dock->objectName();
    }
    QCOMPARE(after, before);
    actions->m_pCanvas->trigger();
    QCOMPARE(ConfigurationManager::getValue(key).toBool(), true);
    QVERIFY(window->centralWidget());
    actions->m_pDesign->trigger();
}

void tst_Workspace::storedViewOutsideRange()
{
    // Valid views run from 1 to 6. With 9 stored, asking for view 0 has to end in view 1 and write
    // that back, so the bad number does not stay in the settings.
    ConfigurationManager::setValue(QStringLiteral("Workspace/View"), 9);
    m_core->mainWindowObject()->goToWorkspaceView(0, false, false, false);
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/View")).toInt(), 1);
    QVERIFY(m_core->actions()->m_pDesign->isChecked());
}

void tst_Workspace::availableJobs()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(touch(first.filePath(QStringLiteral("_0A1B2_job.pdf"))));
    QVERIFY(touch(first.filePath(QStringLiteral("notes.txt"))));
    QMultiMap<QString, QString> folders;
    // The same folder is entered twice with different labels, as when two elements share a backing
    // folder. The third folder does not exist and has to be passed over without an error.
    folders.insert(first.path(), QStringLiteral("2-/-In"));
    folders.insert(first.path(), QStringLiteral("5-/-Also in"));
    folders.insert(second.path() + QStringLiteral("/missing"), QStringLiteral("7-/-Gone"));
    QMultiMap<QString, QString> jobs;
    const QFileInfoList found = PEAppProxy::jobsInFolders(folders, jobs);
    // One matching file times two entries for its folder gives 2, so the list may name a file more
    // than once. `jobs` has a single key, the absolute path, with both labels under it. notes.txt
    // lacks the name prefix and appears in neither.
    QCOMPARE(found.size(), 2); // the one job, reached through both elements
    QCOMPARE(found.first().fileName(), QStringLiteral("_0A1B2_job.pdf"));
    const QString job = QFileInfo(first.filePath(QStringLiteral("_0A1B2_job.pdf"))).absoluteFilePath();
    QCOMPARE(jobs.uniqueKeys().size(), 1);
    QStringList labels = jobs.values(job);
    // QMultiMap gives the values of one key with the latest insertion first, so they are sorted to
    // compare them without regard to order.
    labels.sort();
    QCOMPARE(labels, (QStringList{QStringLiteral("2-/-In"), QStringLiteral("5-/-Also in")}));
    // Without a flow on the canvas there is nothing.
    QString flowId = QStringLiteral("untouched");
    QMultiMap<QString, QString> none;
    QVERIFY(PEAppProxy::instance()->getAvailableJobs(flowId, none).isEmpty());
    QCOMPARE(flowId, QStringLiteral("untouched"));
    QCOMPARE(PEAppProxy::instance()->mainAppWindow(), static_cast<QWidget *>(m_core->mainWindowObject()));
}

void tst_Workspace::editorsReachTheirFamilies()
{
    QStringList dialogs;
    // Replaces the step that would run the dialog: the class name is noted and the answer is a
    // cancel, so no window opens. The function refers to the local list, which is why the seams
    // are reset before the first check can return.
    GuiLib::editorDispatchSeams().runDialog = [&dialogs](QDialog *dialog) {
        dialogs << QString::fromLatin1(dialog->metaObject()->className());
        return int(QDialog::Rejected);
    };
    bool cancelled = false;
    // The editor id alone decides which dialog is made. After a cancel the caller gets `cancelled`
    // set to true and the value it passed in, unchanged.
    const QString value = PEAppProxy::instance()->invokeEditor(
        QStringLiteral("scriptexp"), QStringLiteral("1 + 1"), QStringLiteral("Expression"), QString(), cancelled,
        nullptr, QString(), QString(), QString(), QString(), QString(), QString(), nullptr,
        m_core->mainWindowObject());
    GuiLib::resetEditorDispatchSeams();
    QVERIFY(cancelled);
    QCOMPARE(value, QStringLiteral("1 + 1"));
    QCOMPARE(dialogs.size(), 1);
    QVERIFY2(dialogs.first().contains(QStringLiteral("ScriptExpressionDialog")), qPrintable(dialogs.first()));
    // The properties pane is released again after the editor.
    QVERIFY(!WorkspaceCore::wsPropertiesPane()->m_Blocked);
}

void tst_Workspace::dialogsShow()
{
    UserPreferencesDialog *preferences = m_core->preferencesDialog();
    preferences->show();
    QVERIFY(!TestSupport::saveScreenshot(preferences, QStringLiteral("preferences")).isEmpty());
    preferences->hide();
    // The caller owns the menu that createPopupMenu() returns, as Qt's own window class has it,
    // hence the delete at the end.
    QMenu *popup = m_core->mainWindowObject()->createPopupMenu();
    QCOMPARE(popup->actions().size(), 17); // canvas, fourteen panes, separator, reset
    QCOMPARE(popup->actions().first(), m_core->actions()->m_pCanvas);
    QCOMPARE(popup->actions().last(), m_core->actions()->m_pResetView);
    delete popup;
}

FlowView *tst_Workspace::loadNamedFlow(const QString &id, const QString &name, const QString &file, bool noPane)
{
    // The flow belongs to this function and is destroyed on return, while the view lives on in the
    // flow manager until it is unloaded. The Name field has to be created before it can be set,
    // since an empty flow is not given one. The header is a local value, but what is set through
    // it reaches the flow, as the window title in printsTheCurrentFlow shows.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(name);
    return m_core->flowManagerObject()->loadManagedFlow(m_files->filePath(file), noPane, flow.get());
}

void tst_Workspace::printsTheCurrentFlow()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    FlowManager *manager = m_core->flowManagerObject();
    actions->m_pDesign->trigger();
    FlowView *view = loadNamedFlow(QStringLiteral("91"), QStringLiteral("Print me"), QStringLiteral("print.xml"), true);
    QVERIFY(view);
    // The flow was loaded straight into the designer and the server does not know it, so its
    // status is set by hand.
    view->setFlowStatus(QStringLiteral("Ready"), false);
    manager->activateFlow(view, false);
    QCOMPARE(window->windowTitle(), QStringLiteral("Lomvard - Print me"));
    actions->updateActions();
    QVERIFY(actions->m_pPrint->isEnabled());
    QVERIFY(actions->m_pSelectAll->isEnabled());

    const QString pdf = m_files->filePath(QStringLiteral("flow.pdf"));
    int asked = 0;
    // Stands in for the print dialog: it sets the printer to a PDF file as a user would, and
    // returning true means that the dialog was accepted.
    WorkspaceActions::s_printDialog = [&asked, pdf](QPrinter *printer, QWidget *) {
        ++asked;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    };
    actions->m_pPrint->trigger();
    QCOMPARE(asked, 1);
    QFile printed(pdf);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    // A PDF file begins with these characters, so the check shows that a document was written and
    // not merely that a file was made.
    QVERIFY(printed.read(5).startsWith("%PDF"));

    // The flow is taken off the canvas before it is unloaded. The title without a flow name and
    // the disabled Print action show that the window has let go of it.
    manager->activateFlow(nullptr, false);
    QCOMPARE(window->windowTitle(), QStringLiteral("Lomvard"));
    actions->updateActions();
    QVERIFY(!actions->m_pPrint->isEnabled());
    manager->unloadFlow(view);
}

// Elements copied from one flow are pasted into a new, empty flow after a
// click on its canvas, with nothing dragged in first; Scale to fit is
// offered for the shown flow, scrolled or not.
void tst_Workspace::emptyFlowTakesPasteAndScales()
{
    WorkspaceActions *actions = m_core->actions();
    WorkspaceWindow *window = m_core->mainWindowObject();
    FlowManager *manager = m_core->flowManagerObject();
    FlowDesignArea *canvas = WorkspaceCore::wsFlowCanvas();
    actions->m_pDesign->trigger();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // A flow with one Folder element. Its id, 1, is the key under which the item is looked up in
    // elementItems() once the layout is loaded.
    std::unique_ptr<DVCore::Flow> source(DVCore::Flow::openFromString(QStringLiteral(
        "<Data Id=\"92\"><Header><Fields><Name>Copied from</Name></Fields></Header>"
        "<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type><Name>Kept</Name>"
        "<Path>#automanaged#</Path><Xpos>40</Xpos><Ypos>40</Ypos></Fields></Object></Data>")));
    QVERIFY(source);
    FlowView *from = manager->loadManagedFlow(m_files->filePath(QStringLiteral("copied.xml")), true, source.get());
    QVERIFY(from);
    from->setFlowStatus(QStringLiteral("Ready"), false);
    from->loadFlowObjectLayout();
    manager->activateFlow(from, false);
    // Copy and Paste go by where the focus is, and the focus change arrives through the event
    // loop, hence the wait for it before the actions are updated.
    canvas->setFocus();
    QTRY_VERIFY(canvas->hasFocus());
    QVERIFY(from->elementItems().value(QStringLiteral("1")));
    from->setSelectedItems({static_cast<Omvika::FlowAbstractItem *>(from->elementItems().value(QStringLiteral("1")))});
    actions->updateActions();
    QVERIFY(actions->m_pCopy->isEnabled());
    actions->m_pCopy->trigger();

    FlowView *to = loadNamedFlow(QStringLiteral("93"), QStringLiteral("Pasted into"), QStringLiteral("pasted.xml"), true);
    QVERIFY(to);
    to->setFlowStatus(QStringLiteral("Ready"), false);
    to->loadFlowObjectLayout();
    // The new flow comes up with the focus elsewhere, as after the wizard.
    WorkspaceCore::wsFlowsPane()->setFocus();
    manager->activateFlow(to, false);
    actions->updateActions();
    // The target has to be empty to begin with, so the single element counted after Paste can only
    // be the pasted one. Scale to fit is offered even now, with nothing on the canvas.
    QVERIFY(to->elementItems().isEmpty());
    QVERIFY(actions->m_pScaleToFit->isEnabled());
    // The canvas is a scrolling view, which gets its mouse events through its viewport, so the
    // click goes there. The click hits empty ground; it brings the focus back from the flows pane,
    // and that is what turns Paste on.
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTRY_VERIFY(actions->m_pPaste->isEnabled());
    actions->m_pPaste->trigger();
    QCOMPARE(to->elementItems().size(), 1);
    QVERIFY(!TestSupport::saveScreenshot(window, QStringLiteral("pasted-into-empty-flow")).isEmpty());

    manager->activateFlow(nullptr, false);
    manager->unloadFlow(to);
    manager->unloadFlow(from);
}

void tst_Workspace::laterStartsMessagesOutliveTheirSocket()
{
    // A message of a later start whose import runs event loops (as the
    // please-wait dialog does) in which the local socket that carried it
    // closes and is deleted.
    const QString path = m_files->filePath(QStringLiteral("handed.sflow"));
    QVERIFY(touch(path));
    // The key is made from the test's name and its temporary folder, so neither a parallel run nor
    // an installed designer can answer in place of this instance.
    const QString key = SingleInstance::keyFor(QStringLiteral("tst_workspace"), m_files->path());
    SingleInstance instance(key);
    QCOMPARE(instance.initialize(), SingleInstance::Result::Primary);
    m_core->receiveMessagesFrom(&instance);
    // The designer receives it in its event loop (here: one of the test's).
    QEventLoop designer;
    // The importer keeps references to the local loop and runs while the core is still handling
    // the message. Each wait of 200 ms is a full event loop, in which the sender's socket can
    // close and be deleted before control returns to the code that read from it.
    m_core->setImporter([this, &designer](const QStringList &paths) {
        m_imports.append(paths);
        // Two waits of their own, as two dialogs shown one after the other.
        for (int i = 0; i < 2; ++i) {
            QEventLoop wait;
            QTimer::singleShot(200, &wait, &QEventLoop::quit);
            wait.exec();
        }
        designer.quit();
    });
    std::atomic<bool> answered{false};
    // request() blocks until the answer comes, for up to 10 s, while the answer is given by the
    // event loop of the main thread. Asked from the main thread it would wait for itself, so it
    // needs a thread of its own. The result is atomic because the two threads share it.
    std::thread later([&] {
        QString reply;
        answered = SingleInstance::request(key, QStringLiteral("message ") + path, reply, 10000)
                   && reply == QLatin1String("ok");
    });
    // Ends the loop when the message never arrives, so the case goes on to its checks and fails
    // there.
    QTimer::singleShot(10000, &designer, &QEventLoop::quit);
    designer.exec();
    // The join comes before the first check: a QVERIFY that returned with the thread still
    // joinable would end the program. The recorder is put back before the checks as well, because
    // the importer set above refers to the local loop.
    later.join();
    QTest::qWait(100);
    m_core->setImporter([this](const QStringList &paths) { m_imports.append(paths); });
    QVERIFY(answered);
    QCOMPARE(m_imports, QList<QStringList>{QStringList{path}});
}

void tst_Workspace::importAndExportAskForTheirFiles()
{
    WorkspaceActions *actions = m_core->actions();
    FlowManager *manager = m_core->flowManagerObject();
    FlowPane *pane = WorkspaceCore::wsFlowsPane();
    actions->m_pDesign->trigger();
    WorkspaceActions::s_serverRunningOverride = [] { return true; };
    // Flows left by earlier cases stay in the manager, so the later counts are relative to this
    // number and do not assume an empty designer.
    const int before = manager->managedFlows().size();
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    // The blanks around the name are deliberate: the file name proposed below is Exported.sflow,
    // without them.
    header.getField(QStringLiteral("Name")).setValue(QStringLiteral(" Exported "));
    FlowView *view = manager->addManagedFlow(flow.get(), true, false, true);
    QVERIFY(view);
    // This flow is sent to the server, unlike those from loadNamedFlow, so its status comes back
    // by itself after a while and has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), ServerProgram::kTimeout);

    struct Question
    {
        QString title;
        QString start;
        QString filter;
    };
    QList<Question> asked;
    QString answer;
    WorkspaceActions::s_fileChoosers.saveFile = [&](QWidget *parent, const QString &title, const QString &start,
                                                    const QString &filter) {
        // A question is recorded only when its parent is the main window. The checks for exactly
        // one entry therefore also fail when a dialog would open without its proper parent.
        if (parent == m_core->mainWindowObject())
            asked.append({title, start, filter});
        return answer;
    };
    WorkspaceActions::s_fileChoosers.folder = [&](QWidget *parent, const QString &title, const QString &start) {
        if (parent == m_core->mainWindowObject())
            asked.append({title, start, QString()});
        return answer;
    };
    WorkspaceActions::s_fileChoosers.openFiles = [&](QWidget *parent, const QString &title, const QString &start,
                                                     const QString &filter) {
        if (parent == m_core->mainWindowObject())
            asked.append({title, start, filter});
        return answer.isEmpty() ? QStringList() : QStringList{answer};
    };
    QTemporaryDir out;
    QVERIFY(out.isValid());
    ConfigurationManager::setValue(QStringLiteral("General/LastExportPath"), m_files->path());
    ConfigurationManager::setValue(QStringLiteral("General/LastExportAllPath"), m_files->path());

    // One selected flow: a file, the suffix added; cancelled, nothing.
    pane->clearSelection();
    pane->selectAll();
    QCOMPARE(pane->selectedFlows(), QList<FlowView *>{view});
    actions->updateActions();
    QVERIFY(actions->m_pExport->isEnabled());
    // An empty answer is how these choosers report a cancel. The question has to be asked, but the
    // folder last used must stay as it was.
    answer.clear();
    actions->m_pExport->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Export flow"));
    QCOMPARE(asked.first().start, m_files->path() + QStringLiteral("/Exported.sflow"));
    QVERIFY2(asked.first().filter.endsWith(QStringLiteral(" flows (*.sflow)")), qPrintable(asked.first().filter));
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("General/LastExportPath")).toString(), m_files->path());
    asked.clear();
    // The chosen name has no suffix, so the export has to write chosen.sflow. What is remembered
    // is the folder of the file, not the file itself.
    answer = out.filePath(QStringLiteral("chosen"));
    actions->m_pExport->trigger();
    QCOMPARE(asked.size(), 1);
    const QString package = out.filePath(QStringLiteral("chosen.sflow"));
    QVERIFY(QFileInfo(package).isFile());
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("General/LastExportPath")).toString(), out.path());

    // Export all: a folder, one package per flow.
    QTemporaryDir all;
    QVERIFY(all.isValid());
    asked.clear();
    answer = all.path();
    QVERIFY(actions->m_pExportAll->isEnabled());
    actions->m_pExportAll->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Export all flows"));
    QCOMPARE(asked.first().start, m_files->path());
    // The folder was empty, so the number of packages in it has to equal the number of flows. Two
    // flows that ended up under one file name would leave the count short.
    QCOMPARE(QDir(all.path()).entryList({QStringLiteral("*.sflow")}, QDir::Files).size(),
             manager->managedFlows().size());
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("General/LastExportAllPath")).toString(), all.path());

    // Import: the package chosen becomes a flow of the designer.
    ConfigurationManager::setValue(QStringLiteral("General/LastImportPath"), m_files->path());
    asked.clear();
    answer = package;
    actions->updateActions();
    QVERIFY(actions->m_pImport->isEnabled());
    actions->m_pImport->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Import flows"));
    QCOMPARE(asked.first().start, m_files->path());
    // Two more than at the start: the flow added above and the copy that comes from importing its
    // package.
    QCOMPARE(manager->managedFlows().size(), before + 2);
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("General/LastImportPath")).toString(), out.path());

    // Two selected flows: a folder.
    QTemporaryDir two;
    QVERIFY(two.isValid());
    pane->selectAll();
    QCOMPARE(pane->selectedFlows().size(), before + 2);
    asked.clear();
    answer = two.path();
    actions->m_pExport->trigger();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Export flows"));
    // The question starts in the folder of the single export, since both kinds of Export share
    // General/LastExportPath. Export all keeps its own key and has not changed this one.
    QCOMPARE(asked.first().start, out.path());
    QCOMPARE(QDir(two.path()).entryList({QStringLiteral("*.sflow")}, QDir::Files).size(), before + 2);

    // A folder last used that is gone, or none: the question starts in the
    // documents folder when there is one, else in the home folder.
    const QString documents = FileSystemManager::getMyDocumentsPath();
    const QString fallback = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    // All questions in this loop are cancelled, so nothing is exported and the setting under test
    // is not overwritten by a chosen folder.
    answer.clear();
    for (const QString &last : {m_files->filePath(QStringLiteral("gone")), QString()}) {
        ConfigurationManager::setValue(QStringLiteral("General/LastExportAllPath"), last);
        asked.clear();
        actions->updateActions();
        actions->m_pExportAll->trigger();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().start, fallback);
    }
    pane->clearSelection();
    // The choosers refer to locals of this case and have to be emptied before it ends.
    WorkspaceActions::s_fileChoosers = {};
}

void tst_Workspace::help_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target"); // "%1" stands for the documents folder
    QTest::addColumn<bool>("isUrl");
    QTest::newRow("help") << "&Wendro help" << "%1/index.html" << false;
    // The documents made for each row leave this page out on purpose. An empty target means that
    // nothing may be opened and that one "Help" message has to come up.
    QTest::newRow("getting started, missing") << "Getting &started" << QString() << false;
    QTest::newRow("release notes") << "&Release notes" << "%1/installation/releasenotes.html" << false;
    QTest::newRow("licence") << "&License agreement" << "%1/installation/licenseagreement.html" << false;
    QTest::newRow("home page") << "&Corvane home page" << "https://www.corvane.com/" << true;
    QTest::newRow("automating") << "&Automating applications"
                                << "https://www.corvane.com/contentpage.php?id=automating" << true;
    QTest::newRow("flow library") << "&Flow library" << "https://www.corvane.com/flows.php" << true;
    QTest::newRow("script library") << "Script &library" << "https://www.corvane.com/flows.php" << true;
    QTest::newRow("knowledge base") << "&Knowledge base" << "https://www.corvane.com/kboverview.php" << true;
    QTest::newRow("report a problem") << "&Report a problem" << "https://www.corvane.com/reportaproblem.php" << true;
}

void tst_Workspace::help()
{
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(bool, isUrl);
    // The documents of the designer's language, without a language pack,
    // are those of the working folder.
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    QVERIFY(QDir(docs.path()).mkpath(QStringLiteral("installation")));
    for (const char *name : {"index.html", "installation/releasenotes.html", "installation/licenseagreement.html"})
        QVERIFY(touch(docs.filePath(QString::fromLatin1(name))));
    const QString working = QDir::currentPath();
    // The working folder belongs to the whole process. From here to the point where it is set back
    // there is no check that could return, so it is restored in every outcome; the checks on the
    // result come after that.
    QVERIFY(QDir::setCurrent(docs.path()));
    QList<QPair<QString, bool>> opened;
    // Takes the place of the call that would start a browser or viewer. It only notes what would
    // be opened and whether it is a URL, and reports success.
    Tamsel::System::setOpener([&opened](const QString &what, bool url) {
        opened.append({what, url});
        return true;
    });
    QAction *chosen = nullptr;
    // The entries are looked for in the Help menu first and then among all the actions, since an
    // action shown in a menu need not be a child of that menu.
    for (QAction *candidate : m_core->actions()->m_pHelpMenu->findChildren<QAction *>()) {
        if (candidate->text() == action)
            chosen = candidate;
    }
    if (!chosen) {
        for (QAction *candidate : m_core->actions()->findChildren<QAction *>()) {
            if (candidate->text() == action)
                chosen = candidate;
        }
    }
    if (chosen)
        chosen->trigger();
    Tamsel::System::setOpener({});
    QDir::setCurrent(working);
    QVERIFY2(chosen, qPrintable(action));
    QList<QPair<QString, bool>> expected;
    if (!target.isEmpty())
        expected.append({isUrl ? target : QString(target).replace(QStringLiteral("%1"), QDir(docs.path()).canonicalPath()),
                         isUrl});
    QCOMPARE(opened, expected);
    // A document that is not there is named to the user.
    QCOMPARE(m_dialogs, target.isEmpty() ? QStringList{QStringLiteral("Help")} : QStringList());
}

void tst_Workspace::helpKeyWithoutDocumentsSaysSo()
{
    // F1 on the main window, with no documentation installed: nothing can
    // open, and a message says which document is missing.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QString working = QDir::currentPath();
    QVERIFY(QDir::setCurrent(empty.path()));
    // Guards run in reverse order: the opener is removed first, while `opened`, to which it
    // refers, still exists, and then the folder is set back. That also holds when a check returns
    // early.
    const auto back = qScopeGuard([&working] { QDir::setCurrent(working); });
    QList<QPair<QString, bool>> opened;
    Tamsel::System::setOpener([&opened](const QString &what, bool url) {
        opened.append({what, url});
        return true;
    });
    const auto noOpener = qScopeGuard([] { Tamsel::System::setOpener({}); });
    WorkspaceWindow *window = m_core->mainWindowObject();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QString text;
    // The message box runs its own event loop, so its text can only be read from inside that loop.
    // The timer fires there, before the dialog watch has cancelled the box and it is gone.
    QTimer::singleShot(0, [&text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            TestSupport::saveScreenshot(box, QStringLiteral("help-missing"));
        }
    });
    QTest::keyClick(window, Qt::Key_F1);
    QTRY_COMPARE(m_dialogs, QStringList{QStringLiteral("Help")});
    QVERIFY(opened.isEmpty());
    QVERIFY2(text.contains(QStringLiteral("index.html")) && text.contains(QStringLiteral("not installed")),
             qPrintable(text));
}

void tst_Workspace::customHelp()
{
    // An installation whose customisation names a help file of its own:
    // <tree>/bin/<program> and <tree>/Customization/UICustomization.xml.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QDir root(tree.path());
    QVERIFY(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("Customization/Help")));
    const QString program = root.filePath(QStringLiteral("bin/Lomvard"));
    QVERIFY(touch(program));
    QVERIFY(touch(root.filePath(QStringLiteral("Customization/Help/index.html"))));
    QFile customization(root.filePath(QStringLiteral("Customization/UICustomization.xml")));
    QVERIFY(customization.open(QIODevice::WriteOnly));
    customization.write("<Customization>\n"
                        "  <ProductIdentity><ProductName>Printhaus</ProductName></ProductIdentity>\n"
                        "  <HelpFile>Customization/Help/index.html</HelpFile>\n"
                        "</Customization>\n");
    customization.close();
    // The argument array points into this byte array, so it has to be a named variable that lives
    // as long as `arguments`.
    const QByteArray programName = QFile::encodeName(program);
    const char *const arguments[] = {programName.constData(), nullptr};
    // The installation is to be found from the program path in `arguments`. With the running
    // executable in use it would be the test's own folder, where there is no customisation.
    DVCore::EnvManager::setUseProcessExecutable(false);
    DVCore::EnvManager::initialize(QStringLiteral("UICustomization.xml"), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), arguments);
    // The environment is shared by the whole process, and later cases read product names from it,
    // so the guard sets up the normal one again, also after a failed check.
    const auto restore = qScopeGuard([] {
        DVCore::EnvManager::setUseProcessExecutable(true);
        DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                       kArguments);
    });
    QList<QPair<QString, bool>> opened;
    Tamsel::System::setOpener([&opened](const QString &what, bool url) {
        opened.append({what, url});
        return true;
    });
    const auto noOpener = qScopeGuard([] { Tamsel::System::setOpener({}); });

    // The actions made with this customisation: the custom help comes
    // first in the Help menu and takes F1 from the product help.
    WorkspaceActions actions(nullptr);
    // Made without a window, these actions have no one to take over the menu bar, so the case
    // deletes it. The guard is declared after `actions` and therefore runs while that object still
    // exists.
    const auto menuBar = qScopeGuard([&actions] { delete actions.m_pMenuBar; });
    QVERIFY(actions.m_pHelpCustom);
    QCOMPARE(actions.m_pHelpCustom->text(), QStringLiteral("Printhaus &help"));
    QCOMPARE(actions.m_pHelpCustom->shortcut(), QKeySequence(QStringLiteral("F1")));
    QCOMPARE(actions.m_pHelpIndex->shortcut(), QKeySequence(QStringLiteral("F2")));
    QVERIFY(!actions.m_pHelpMenu->actions().isEmpty());
    QCOMPARE(actions.m_pHelpMenu->actions().first(), actions.m_pHelpCustom);
    actions.m_pHelpCustom->trigger();
    // Worked out while the file is still there, because canonicalFilePath() gives an empty string
    // for a file that does not exist. The path is also used to remove the file below.
    const QString expected = QFileInfo(root.filePath(QStringLiteral("Customization/Help/index.html"))).canonicalFilePath();
    QCOMPARE(opened, (QList<QPair<QString, bool>>{{expected, false}}));

    // The file gone by the time it is asked for: nothing is opened, and
    // the user is told.
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(QFile::remove(expected));
    opened.clear();
    actions.m_pHelpCustom->trigger();
    QVERIFY(opened.isEmpty());
    QCOMPARE(m_dialogs, QStringList{QStringLiteral("Help")});

    // Without the file the product help keeps F1 and no custom help exists.
    WorkspaceActions plain(nullptr);
    const auto plainMenuBar = qScopeGuard([&plain] { delete plain.m_pMenuBar; });
    QVERIFY(!plain.m_pHelpCustom);
    QCOMPARE(plain.m_pHelpIndex->shortcut(), QKeySequence(QStringLiteral("F1")));
}

void tst_Workspace::splashAboutAndPageSetup()
{
    WorkspaceWindow *window = m_core->mainWindowObject();
    // Shift+A on the main window shows the splash with the built-in
    // identity; About shows the customised one; both are modal.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The splash runs modally inside the key handler and is cancelled by the watch, so its class
    // is already in the list when keyClick() returns.
    QTest::keyClick(window, Qt::Key_A, Qt::ShiftModifier);
    QVERIFY2(m_dialogClasses == QStringList{QStringLiteral("Omvika::SplashScreen")},
             qPrintable(m_dialogClasses.join(QLatin1Char('|')) + QLatin1Char('|') + m_dialogs.join(QLatin1Char('|'))));
    m_core->actions()->m_pAbout->trigger();
    QCOMPARE(m_dialogClasses.size(), 2);
    QCOMPARE(m_dialogClasses.last(), QStringLiteral("Omvika::SplashScreen"));
    // A plain A is no request for the splash.
    QTest::keyClick(window, Qt::Key_A);
    QCOMPARE(m_dialogClasses.size(), 2);

    SplashScreen splash(window, true);
    splash.show();
    QVERIFY(!TestSupport::saveScreenshot(&splash, QStringLiteral("splash")).isEmpty());
    SplashScreen about(window, false);
    about.show();
    QVERIFY(!TestSupport::saveScreenshot(&about, QStringLiteral("about")).isEmpty());
    QPageSetupDialog *pageSetup = m_core->pageSetupDialog();
    QVERIFY(pageSetup);
    // Both have to be the same printer object, so what is set on the page set-up is what the next
    // print uses.
    QCOMPARE(pageSetup->printer(), m_core->printer());
    pageSetup->show();
    QVERIFY(!TestSupport::saveScreenshot(pageSetup, QStringLiteral("page-setup")).isEmpty());
    pageSetup->hide();
}

void tst_Workspace::reopenedLogDatabaseThatFails()
{
    WorkspaceActions *actions = m_core->actions();
    // The path of the real database is fetched first, because it is needed to bring the panes back
    // after the failure.
    const QString database = WorkspaceCore::getLogsDatabaseInfo();
    QVERIFY(!database.isEmpty());
    // A log database that can't be opened is reported once, whichever pane
    // fails first.
    QTemporaryDir broken;
    QVERIFY(broken.isValid());
    // A folder is passed where a database file is expected, so each pane's attempt to open it has
    // to fail. Still only one message may come up, not one per pane.
    actions->reopenLogDatabases(broken.path());
    QCOMPARE(m_dialogs, QStringList{QStringLiteral("Database error")});
    // The real one again: no question.
    actions->reopenLogDatabases(database);
    QCOMPARE(m_dialogs.size(), 1);
    for (MessagePane *pane : m_core->mainWindowObject()->messagePanes())
        QVERIFY(!pane->databaseFailed());
}

// The user opens the preferences, sets the data root to `newRoot` and
// accepts; the move question is answered with Proceed when `proceed`.
// Returns how often the move was asked; `before` gets the root the dialog
// showed.
int tst_Workspace::moveDataRoot(const QString &newRoot, bool proceed, QString *before)
{
    UserPreferencesDialog *dialog = m_core->preferencesDialog();
    const QString key = ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT;
    // The watch would cancel the preferences within 50 ms. Exempting just this dialog keeps the
    // watch working for others, so an unexpected warning during the move is still noted in
    // m_dialogs.
    m_drivenDialog = dialog;
    bool edited = false;
    QTimer user;
    user.setInterval(20);
    // Triggering Preferences blocks until the dialog closes, so the user's part has to run from a
    // timer inside the dialog's event loop. The timer keeps polling until the preferences are the
    // active modal window.
    connect(&user, &QTimer::timeout, this, [&] {
        if (edited || QApplication::activeModalWidget() != dialog)
            return;
        // Set before the edit starts: accepting can run further event loops, in which this timer
        // fires again, and the edit must happen only once.
        edited = true;
        GuiLib::IProperty *root = dialog->findProperty(key);
        if (!root) {
            // Without the property the dialog still has to be closed, or the trigger below would
            // never return. No question is asked then, so the caller sees 0 in place of 1.
            QMetaObject::invokeMethod(dialog, "rejectDialog");
            return;
        }
        if (before)
            *before = root->value().toString();
        root->setValue(newRoot, false, true);
        const bool shot = !TestSupport::saveScreenshot(dialog, QStringLiteral("preferences-data-root")).isEmpty();
        QMetaObject::invokeMethod(dialog, "acceptDialog");
        // Checked after the dialog was accepted: a failing QVERIFY returns from the lambda, and
        // doing so earlier would leave the dialog open.
        QVERIFY(shot);
    });
    user.start();
    int questions = 0;
    // The former function is kept and put back, since the replacement refers to the local counter.
    const auto confirmMove = WorkspaceActions::s_confirmMove;
    WorkspaceActions::s_confirmMove = [&questions, proceed](QWidget *) {
        ++questions;
        return proceed;
    };
    // Returns when the dialog has closed and the move, with its restart if there is one, is over.
    // Callers can check the result without waiting.
    m_core->actions()->m_pPreferences->trigger();
    WorkspaceActions::s_confirmMove = confirmMove;
    m_drivenDialog.clear();
    return questions;
}

void tst_Workspace::cancelledDataRootMoveRevertsFirst()
{
    WorkspaceActions *actions = m_core->actions();
    UserPreferencesDialog *dialog = m_core->preferencesDialog();
    const QString key = ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT;
    const QString serverBefore = WorkspaceCore::requestUserPreferences();
    QVERIFY(!serverBefore.isEmpty());
    QTemporaryDir target;
    QVERIFY(target.isValid());
    QString before;
    // The user sets another data root and accepts; the move question is
    // cancelled.
    QCOMPARE(moveDataRoot(target.path(), false, &before), 1);
    QVERIFY(!before.isEmpty());
    // The old root has to be back in two places, the dialog's property and the stored preference,
    // and the server's own answer must not mention the new folder. One of them left behind would
    // bring the cancelled move back later.
    QCOMPARE(dialog->findProperty(key)->value().toString(), before);
    QCOMPARE(ConfigurationManager::m_PreferenceValues.value(key).toString(), before);
    QVERIFY(!WorkspaceCore::requestUserPreferences().contains(target.path()));
    // Nothing was restarted.
    QVERIFY(actions->isCheckerRunning());
    QVERIFY(m_dialogs.isEmpty());
}

void tst_Workspace::proceededDataRootMoveRestartsTheServer()
{
    WorkspaceActions *actions = m_core->actions();
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // The restart installs the server: its record goes to a folder of the
    // test, the user's own systemd stays out.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("LOMVARD_SYSTEMCTL", QByteArray());
    ApplicationController::setWaitStep(100);
    const auto restore = qScopeGuard([] {
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("LOMVARD_SYSTEMCTL");
    });
    QTemporaryDir target;
    QVERIFY(target.isValid());
    // The user sets another data root, accepts and proceeds: no warning
    // ("Service restart failed", "Database error") comes up.
    QCOMPARE(moveDataRoot(target.path(), true, nullptr), 1);
    QVERIFY2(m_dialogs.isEmpty(), qPrintable(m_dialogs.join(QLatin1Char('|'))));
    // The first server went; another runs on the new root.
    QVERIFY(m_server.waitForExit(ServerProgram::kTimeout));
    QVERIFY(ApplicationController::sarocServiceIsRunning());
    QVERIFY(actions->isCheckerRunning());
    QVERIFY(WorkspaceCore::requestUserPreferences().contains(target.path()));
    QVERIFY(QFileInfo(target.filePath(QStringLiteral("settings"))).isDir());
    // The data went with the root: the flows and the log database are in
    // the new root, and the message panes read it there.
    QVERIFY(QFileInfo(target.filePath(QStringLiteral("flows"))).isDir());
    QVERIFY(!QFileInfo(m_data->filePath(QStringLiteral("flows"))).exists());
    const QString database = WorkspaceCore::getLogsDatabaseInfo();
    // The path may come back as written or with symbolic links resolved, so both forms of the root
    // are accepted. The slash at the end matters: without it a neighbouring folder whose name
    // merely starts the same would pass.
    QVERIFY2(QDir::cleanPath(database).startsWith(QDir(target.path()).canonicalPath() + QLatin1Char('/'))
                 || QDir::cleanPath(database).startsWith(QDir::cleanPath(target.path()) + QLatin1Char('/')),
             qPrintable(database));
    for (MessagePane *pane : m_core->mainWindowObject()->messagePanes())
        QVERIFY(!pane->databaseFailed());
}

void tst_Workspace::serverThatStopsAndComesBackIsFollowed()
{
    WorkspaceWindow *window = m_core->mainWindowObject();
    FlowManager *manager = m_core->flowManagerObject();
    WorkspaceActions *actions = m_core->actions();
    QVERIFY(actions->isCheckerRunning());
    actions->m_pDesign->trigger();
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString()));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(QStringLiteral("Runs until the server stops"));
    FlowView *view = manager->addManagedFlow(flow.get(), true, false, true);
    QVERIFY2(view, qPrintable(m_dialogs.join(QLatin1Char('|'))));
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), ServerProgram::kTimeout);
    // The flow has to be really running on the server, so that the later loss of its active state
    // can only come from the server going away.
    manager->startMultipleFlows({view}, false);
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Running"), ServerProgram::kTimeout);

    QTRY_VERIFY_WITH_TIMEOUT(actions->m_pCreateNew->isEnabled(), ServerProgram::kTimeout);

    // The server stops behind the designer's back: the user is told.
    QProcess stop;
    // The stop request uses the environment of the test's server, which is how it reaches this
    // server and not another one on the machine.
    stop.setProcessEnvironment(m_server.environment());
    stop.start(kProgram, {QStringLiteral("-t")});
    QVERIFY(stop.waitForFinished(ServerProgram::kTimeout));
    QVERIFY(m_server.waitForExit(ServerProgram::kTimeout));
    QMessageBox *notice = nullptr;
    // The notice is searched for by object name on each try, as it is made only once the designer
    // sees the loss. It is not modal, so the dialog watch leaves it alone, and the empty m_dialogs
    // at the end depends on that.
    QTRY_VERIFY_WITH_TIMEOUT((notice = window->findChild<QMessageBox *>(QStringLiteral("serverNotice")))
                                 && notice->isVisible(),
                             ServerProgram::kTimeout);
    QVERIFY2(notice->text().contains(QStringLiteral("has stopped")), qPrintable(notice->text()));
    QVERIFY(!window->statusBar()->currentMessage().isEmpty());
    // Nothing runs while the server is away.
    QVERIFY(!manager->hasActiveFlows());
    TestSupport::saveScreenshot(window, QStringLiteral("server-stopped"));
    TestSupport::saveScreenshot(notice, QStringLiteral("server-stopped-notice"));
    QTRY_VERIFY_WITH_TIMEOUT(!actions->m_pCreateNew->isEnabled(), ServerProgram::kTimeout);

    // It comes back on another designer port and without its flows
    // active: the designer follows it and shows the flow's state there.
    QTcpServer probe;
    // Listening on port 0 makes the system pick a free port. The probe is closed again at once so
    // that the server can take that port when it restarts.
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 moved = probe.serverPort();
    probe.close();
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, moved);
    QString settingsFile;
    // The settings file is searched for in the whole data root, so the case does not depend on the
    // folder layout. It is edited while the server is down, to be read at the next start.
    QDirIterator files(m_data->path(), {QStringLiteral("settingsNew.xml")}, QDir::Files, QDirIterator::Subdirectories);
    if (files.hasNext())
        settingsFile = files.next();
    QVERIFY(!settingsFile.isEmpty());
    QFile settings(settingsFile);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QByteArray text = settings.readAll();
    settings.close();
    const QByteArray reactivate = "QSettingsKey=\"Processing/ReactivateFlowsUponStartup\"";
    const qsizetype at = text.indexOf(reactivate);
    QVERIFY(at >= 0);
    // The value is the text between the end of the tag that holds the key and the next opening
    // bracket. If it is "Yes", those three characters give way to "No" and the rest of the file
    // stays byte for byte the same.
    const qsizetype valueStart = text.indexOf('>', at) + 1;
    const qsizetype valueEnd = text.indexOf('<', valueStart);
    text.replace(valueStart, valueEnd - valueStart, "No");
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(settings.write(text) == text.size());
    // Closing writes out what QFile still buffers, and the server may read the file only after
    // that.
    settings.close();
    const QString error = m_server.restart();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), ServerProgram::kTimeout);
    QCOMPARE(m_core->sarocConnection()->portNumber(), int(moved));
    // Ready and not Running: reactivation was turned off above, so the status has to come from the
    // restarted server. A designer that showed its old knowledge would still say Running.
    QTRY_COMPARE_WITH_TIMEOUT(view->flowStatus(), QStringLiteral("Ready"), ServerProgram::kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(actions->m_pCreateNew->isEnabled(), ServerProgram::kTimeout);
    TestSupport::saveScreenshot(window, QStringLiteral("server-back"));
    QVERIFY(m_dialogs.isEmpty());
    manager->unloadFlow(view);
}

void tst_Workspace::cancelledCloseKeepsTheDesignerGoing()
{
    WorkspaceWindow *window = m_core->mainWindowObject();
    WorkspaceActions *actions = m_core->actions();
    FlowManager *manager = m_core->flowManagerObject();
    actions->m_pTest->trigger();
    FlowView *view = loadNamedFlow(QStringLiteral("92"), QStringLiteral("Running one"), QStringLiteral("running.xml"), true);
    QVERIFY(view);
    view->setFlowStatus(QStringLiteral("Running"), false);
    QVERIFY(manager->hasActiveFlows());
    // An empty preference means that no choice was stored, so closing has to ask.
    ConfigurationManager::setValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER, QString());
    GuiLib::DashboardPane *dashboard = WorkspaceCore::wsDashboardPane();
    MessagePane *messages = window->m_pMessagePane1;
    // All three timers are seen running before the close is tried. Otherwise finding them active
    // after the cancel would prove nothing.
    QTRY_VERIFY(dashboard->refreshTimer()->isActive());
    QTRY_VERIFY(messages->refreshTimer()->isActive());
    QVERIFY(WorkspaceCore::wsFilesPane()->refreshTimer()->isActive());

    QStringList asked;
    const auto question = WorkspaceWindow::s_closeQuestion;
    const auto serverRunning = WorkspaceWindow::s_serverRunning;
    WorkspaceWindow::s_serverRunning = [] { return true; };
    // Answers Cancel and ticks "don't ask again" at the same time. The preference is checked
    // further down and must still be empty, since a cancel is no choice to remember.
    WorkspaceWindow::s_closeQuestion = [&asked](const QString &title, const QString &text, bool &dontAsk) {
        asked << title << text;
        dontAsk = true;
        return int(QMessageBox::Cancel);
    };
    // Marked running only now: the flows pane follows the server, which
    // does not know this flow, at every status interval.
    view->setFlowStatus(QStringLiteral("Running"), false);
    QVERIFY(manager->hasActiveFlows());
    const bool closed = window->close();
    // Both functions are put back before the first check, because the replacement refers to the
    // local list and a failed check returns at once.
    WorkspaceWindow::s_closeQuestion = question;
    WorkspaceWindow::s_serverRunning = serverRunning;
    QVERIFY(!closed);
    // Each question adds its title and its text, so two entries mean one question.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.first(), QStringLiteral("Keep processing?"));
    // The server keeps processing after the designer exits.
    const QString server = DVCore::EnvManager::appServer08Name(DVCore::ProductCustom);
    const QString designer = DVCore::EnvManager::appDesigner08Name(DVCore::ProductCustom);
    // The names have to differ, or the comparison of the text could not tell whether server and
    // designer stand in the right places.
    QVERIFY(server != designer);
    QCOMPARE(asked.at(1), QStringLiteral("Do you want %1 to keep processing flows after %2 exits?").arg(server, designer));
    QVERIFY(window->isVisible());
    QVERIFY(actions->isCheckerRunning());
    QVERIFY(dashboard->refreshTimer()->isActive());
    QVERIFY(messages->refreshTimer()->isActive());
    QVERIFY(WorkspaceCore::wsFilesPane()->refreshTimer()->isActive());
    // "Don't ask me again" counts only for an answer.
    QCOMPARE(ConfigurationManager::getValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER).toString(), QString());
    QVERIFY(m_dialogs.isEmpty());
    view->setFlowStatus(QStringLiteral("Ready"), false);
    manager->unloadFlow(view);
    actions->m_pDesign->trigger();
}

void tst_Workspace::closeShutsTheServerDown()
{
    // No flow runs: the server is shut down whatever the preference says.
    ConfigurationManager::setValue(ConfigurationManager::PREF_UI_WHENEXITINGTHEDESIGNER,
                                   QStringLiteral("Ensure processing is started"));
    WorkspaceWindow *window = m_core->mainWindowObject();
    QSignalSpy closed(window, &WorkspaceWindow::closed);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(closed.count(), 1);
    QVERIFY(window->hasClosed());
    QVERIFY(m_server.waitForExit(ServerProgram::kTimeout));
    QVERIFY(!m_core->actions()->isCheckerRunning());
    // Closing also stores the window's size, for which an empty value would mean that this step
    // was skipped.
    QVERIFY(!ConfigurationManager::getValue(QStringLiteral("Workspace/WindowSize")).toSize().isEmpty());
}

void tst_Workspace::dialogAfterTheCloseIsNotWaitedOn()
{
    // A signal after the window has closed, while the program still ends
    // a work under way: a dialog that work opens is cancelled, as the ones
    // open at the signal are.
    WorkspaceWindow *window = m_core->mainWindowObject();
    // Normally the window was closed by the case before. When this case is run by itself the
    // window is still open and has to be closed first.
    if (!window->hasClosed())
        QVERIFY(window->close());
    window->closeUnattended();
    QDialog late(window);
    late.setWindowTitle(QStringLiteral("Opened after the close"));
    // Exempt from the test's own watch, which would otherwise cancel the dialog and make the case
    // pass without the window doing anything.
    m_drivenDialog = &late;
    // Ends the case instead of the test if nothing cancels it.
    QTimer::singleShot(30000, &late, [&late] { late.done(42); });
    QElapsedTimer open;
    open.start();
    const int result = late.exec();
    m_drivenDialog = nullptr;
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY2(open.elapsed() < 10000, qPrintable(QString::number(open.elapsed())));
}

void tst_Workspace::coreTakesItsWindowAlong()
{
    // The core goes as the program's does at its end, with a flow on the
    // canvas and selected in the flows pane, and every pane shown: the
    // panes' last signals while they go reach no part already gone.
    WorkspaceWindow *window = m_core->mainWindowObject();
    FlowManager *manager = m_core->flowManagerObject();
    FlowView *view = loadNamedFlow(QStringLiteral("92"), QStringLiteral("Left open"), QStringLiteral("left.xml"), false);
    QVERIFY(view);
    view->setFlowStatus(QStringLiteral("Ready"), false);
    // The window was closed by an earlier case. It is shown again with all its docks, so that the
    // panes are in use when the core goes.
    window->show();
    for (WorkspaceDockWidget *dock : window->m_Docks)
        dock->show();
    manager->activateFlow(view, true);
    FlowPane *flows = WorkspaceCore::wsFlowsPane();
    QVERIFY(flows);
    flows->refresh();
    QVERIFY(flows->model()->rowCount() > 0);
    // The current row gives the flows pane a selection, so its selection model has something to
    // signal while the pane is being destroyed.
    flows->setCurrentIndex(flows->model()->index(0, 0));
    QVERIFY(!flows->selectionModel()->selectedRows().isEmpty());

    // QPointers turn null when their object is deleted. They are taken before the reset, because
    // afterwards there is no core left to ask for the window, the panes or the dialog.
    QPointer<WorkspaceWindow> windowAfter(window);
    QPointer<QWidget> paneAfter(flows);
    QPointer<QWidget> dashboardAfter(WorkspaceCore::wsDashboardPane());
    QPointer<QDialog> preferencesAfter(m_core->preferencesDialog());
    QVERIFY(dashboardAfter && preferencesAfter);
    m_core.reset();
    QVERIFY(!windowAfter);
    QVERIFY(!paneAfter);
    QVERIFY(!dashboardAfter);
    QVERIFY(!preferencesAfter);
    // The static accessor has to answer null once the panes are gone, so code that still asks for
    // a pane does not get a pointer to a destroyed one.
    QVERIFY(!WorkspaceCore::wsFlowsPane());
}

// Makes the main function with a QApplication, since the cases need widgets. The class is defined
// in a source file and not in a header, so the code generated for its slots is included right
// below.
QTEST_MAIN(tst_Workspace)
#include "tst_workspace.moc"
