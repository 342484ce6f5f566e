/*
 * Exercises the scripter's shell from start-up to splash screen with Qt Test, checking state
 * through the public accessors of a real ScripterCore. Most cases build m_core themselves, take
 * the first window from its package processor and drive editors, actions and dialogs as a user
 * would. init() gives a case, or a single data row, a fresh temporary root and empty settings.
 * cleanup() tears down in the opposite order. The environment manager is shared by the whole run.
 * Helpers that record log messages or answer message boxes must exist before the step they
 * observe.
 */
#include "boxanswerer.h"
#include "samplepackage.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/logmessage.h"
#include "scripter/declaration/declaration.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/editors/searchdialogs.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/openfileeventfilter.h"
#include "scripter/editors/preferencesdialog.h"
#include "guilib/qsa/config.h"
#include "core/flow/flow.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/shell/splashscreen.h"
#include "tests/support/logcapture.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QFileOpenEvent>
#include <QLabel>
#include <QSpinBox>
#include <QRadioButton>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>

using namespace Scripter;

namespace {

// Laid out like argv, with a null pointer marking the end.
const char *const kArguments[] = {"tst_scriptershell", nullptr};

// Asks for the user data folder on each call instead of caching it, so the result follows the
// folder in force at that moment.
QString appData()
{
    return DVCore::AppPaths::userDataFolder() + QStringLiteral("/Corvane/WendroScripter");
}

// A new package includes JavaScript only: the tests of the other two
// editors include their languages first.
void includeAllLanguages(ScripterWindow *window)
{
    // The flags go in first, because setScriptTabEnabled() is the step that brings the tabs in
    // line with them.
    window->declaration()->setIncluded(QStringLiteral("IncludeVBScript"), true);
    window->declaration()->setIncluded(QStringLiteral("IncludeAppleScript"), true);
    window->setScriptTabEnabled();
}

// Packages from other starts open into the active window when it holds an
// untouched new package.
void activate(QWidget *window)
{
    // activateWindow() is a request that the window system may answer later. setActiveWindow()
    // updates Qt's own record at once, so the case can go on without waiting.
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
}

// Creates the file or truncates an existing one, but does not create its folder, so callers make
// that first. With no data, write() returns 0, which equals the size, and the call still counts as
// a success.
bool touch(const QString &path, const QByteArray &data = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The marker text keeps a file that can't be opened apart from an empty one: an empty file gives
// "", so comparing with empty content fails if the file was never written.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Qt Test runs the private slots as test functions, leaving out the four set-up and clean-up
// slots. A slot ending in _data fills the table for the slot of the same name, which then runs
// once for each row.
class tst_ScripterShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstStartMakesTheFolders();
    void restartEmptiesTemp();
    void sendLogMessageFillsOnlyWhatIsGiven();
    void sendLogMessageFromTwoThreads();
    void emptyLogDatabaseIsReported();
    void activateRaisesEveryWindow();
    void importSequence_data();
    void importSequence();
    void startUpOnlyQueues();
    void fileOpenEventImports();
    void windowLayout();
    void typingMarksTheTabOnce();
    void saveScriptsWritesUtf8_data();
    void saveScriptsWritesUtf8();
    void languageOfTheTab_data();
    void languageOfTheTab();
    void includeFlagsEnableTabs();
    void loadScriptsPicksTheTab();
    void recentPackages();
    void windowMenuNumbersWindows();
    void closeQuestion_data();
    void closeQuestion();
    void deleteCutsToClipboard();
    void findWithEmptyBoxOpensTheDialog();
    void searchDialogsDriveTheEditor();
    void preferencesReachEveryWindow();
    void getVariableValueNeedsData();
    void configurationKeys();
    void resources();
    void splashVersion_data();
    void splashVersion();

private:
    // Declared before m_core, so that destroying the members by default also takes the core down
    // while the folder is still there.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Empty until a case makes it. Resetting it and making another within one case plays the part
    // of a restart.
    std::unique_ptr<ScripterCore> m_core;
};

void tst_ScripterShell::initTestCase()
{
    // Has to come before the first ScripterCore, and is paired with finalize() in
    // cleanupTestCase().
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"),
                                   QStringLiteral("WENDROscripter"), kArguments);
}

void tst_ScripterShell::init()
{
    // A fresh folder for each run keeps the files of one case out of the next one's start.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    // The flag is static and outlives the core. startUpOnlyQueues() sets it, and a check that
    // fails there returns before the flag is dropped, so it is put back here for the cases that
    // follow.
    ApplicationController::m_PerformingStartupSequence = false;
    // Every case starts with no stored settings.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, ScripterConfiguration::organisation(),
              ScripterConfiguration::application()).clear();
}

void tst_ScripterShell::cleanup()
{
    // The core goes while its folders still exist. Objects handed to deleteLater() would otherwise
    // wait for an event loop, so their deletion is forced before the folder is removed.
    m_core.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_root.reset();
}

void tst_ScripterShell::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

// Checks what the constructor of the core leaves on disk: four folders, the settings file, the log
// database and the data carried over.
void tst_ScripterShell::firstStartMakesTheFolders()
{
    // Data of an earlier version in the common folder is copied in once.
    const QString old = DVCore::AppPaths::systemDataFolder() + QStringLiteral("/Tamsel Software/WENDROscripter");
    // The old folder must be filled before the core is made, since the copying happens during
    // construction.
    QVERIFY(QDir().mkpath(old));
    QVERIFY(touch(old + QStringLiteral("/kept.txt"), "old"));
    // Made before the core, or the "Scripter started" message would be missed.
    TestSupport::LogCapture log;
    m_core = std::make_unique<ScripterCore>();
    for (const char *folder : {"logs", "temp", "settings", "ProblemFiles"})
        QVERIFY2(QFileInfo(appData() + '/' + folder).isDir(), folder);
    QVERIFY(QFileInfo::exists(appData() + QStringLiteral("/settings/CountSettings.xml")));
    QVERIFY(QFileInfo::exists(appData() + QStringLiteral("/logs/ServerLogs.db3")));
    QCOMPARE(readAll(appData() + QStringLiteral("/kept.txt")), QByteArray("old"));
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Scripter started")));
    QCOMPARE(m_core->tempFolder(), appData() + QStringLiteral("/temp"));
    QCOMPARE(m_core->packageProcessor()->windows().size(), 1);

    // A second start copies nothing again.
    QVERIFY(QFile::remove(appData() + QStringLiteral("/kept.txt")));
    // The old core is destroyed first. Assigning the new one directly would construct it while the
    // old one was still alive. The source file is still in the common folder, so kept.txt coming
    // back would show a second copy.
    m_core.reset();
    m_core = std::make_unique<ScripterCore>();
    QVERIFY(!QFileInfo::exists(appData() + QStringLiteral("/kept.txt")));
}

void tst_ScripterShell::restartEmptiesTemp()
{
    m_core = std::make_unique<ScripterCore>();
    // One file inside a subfolder and one at the top: emptying has to work recursively and also
    // take loose files.
    const QString stale = m_core->tempFolder() + QStringLiteral("/stale");
    QVERIFY(QDir().mkpath(stale));
    QVERIFY(touch(stale + QStringLiteral("/work.txt"), "x"));
    QVERIFY(touch(m_core->tempFolder() + QStringLiteral("/top.txt"), "x"));
    m_core.reset();
    m_core = std::make_unique<ScripterCore>();
    // The temp folder itself must survive, or be made again. The listing includes hidden entries,
    // so a leftover dot file would fail the check too.
    QVERIFY(QFileInfo(m_core->tempFolder()).isDir());
    QCOMPARE(QDir(m_core->tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// Levels 2 and 3 arrive as warning and error. Fields that the caller leaves out must stay empty
// instead of taking some default.
void tst_ScripterShell::sendLogMessageFillsOnlyWhatIsGiven()
{
    m_core = std::make_unique<ScripterCore>();
    TestSupport::LogCapture log;
    m_core->sendLogMessage(2, QStringLiteral("Careful with %1"));
    m_core->sendLogMessage(3, QStringLiteral("Broke %1"), QStringLiteral("Flow"), QStringLiteral("Element"),
                           QStringLiteral("a.pdf"), QStringLiteral("arg"));
    // The message is looked up with its %1 still in place: the text is logged as given, and the
    // argument travels in a field of its own.
    const DVCore::LogMessage warning = log.find(QStringLiteral("Careful with %1"));
    QCOMPARE(warning.severity, DVCore::SevWarning);
    QCOMPARE(warning.module, QStringLiteral("Scripter control"));
    QVERIFY(warning.flow.isEmpty() && warning.element.isEmpty() && warning.file.isEmpty()
            && warning.argument.isEmpty());
    const DVCore::LogMessage error = log.find(QStringLiteral("Broke %1"));
    QCOMPARE(error.severity, DVCore::SevError);
    QCOMPARE(error.flow, QStringLiteral("Flow"));
    QCOMPARE(error.element, QStringLiteral("Element"));
    QCOMPARE(error.file, QStringLiteral("a.pdf"));
    QCOMPARE(error.argument, QStringLiteral("arg"));
}

// Both threads send the same number of messages through one core, and none may be lost or doubled.
void tst_ScripterShell::sendLogMessageFromTwoThreads()
{
    // The test thread logs while the GUI thread does.
    m_core = std::make_unique<ScripterCore>();
    TestSupport::LogCapture log;
    constexpr int kEach = 200;
    // The worker uses m_core through the captured this, so it has to end before cleanup() destroys
    // the core. The wait() below sees to that.
    std::unique_ptr<QThread> worker(QThread::create([this] {
        for (int i = 0; i < kEach; ++i)
            m_core->sendLogMessage(1, QStringLiteral("From the test thread %1"), QString(), QString(),
                                   QString(), QString::number(i));
    }));
    worker->start();
    for (int i = 0; i < kEach; ++i)
        m_core->sendLogMessage(1, QStringLiteral("From the GUI thread %1"), QString(), QString(),
                               QString(), QString::number(i));
    QVERIFY(worker->wait(60000));
    // Messages may still be on their way when the worker has ended, so this keeps processing
    // events until they arrive. The number sits in the argument and not in the text, so all 200
    // messages of a thread share one text and can be counted by it.
    QVERIFY(QTest::qWaitFor([&] {
        return log.operations(DVCore::SevInfo).count(QStringLiteral("From the test thread %1")) == kEach
            && log.operations(DVCore::SevInfo).count(QStringLiteral("From the GUI thread %1")) == kEach;
    }, 30000));
}

void tst_ScripterShell::emptyLogDatabaseIsReported()
{
    // A file in the logs folder's place: the database does not open.
    QVERIFY(QDir().mkpath(appData()));
    // A plain file named "logs" stops a folder of that name from being made, so the database has
    // nowhere to go.
    QVERIFY(touch(appData() + QStringLiteral("/logs"), "not a folder"));
    TestSupport::LogCapture log;
    // The box comes up while the core is being built, so the answerer has to be waiting already.
    // It presses Ok and keeps the title and text for the checks below.
    BoxAnswerer answers(QMessageBox::Ok);
    m_core = std::make_unique<ScripterCore>();
    QVERIFY(log.contains(DVCore::SevWarning, QStringLiteral("Can't initialize log database in folder '%1'")));
    QCOMPARE(answers.titles(), QStringList{QStringLiteral("Database error")});
    QCOMPARE(answers.texts(),
             QStringList{QStringLiteral("Failed to connect to the logs database: empty database info")});
    // A failed database does not stop the start: the window still opens, and its messages dock is
    // there but holds no pane. value(0) gives null for an empty list, hence the check before the
    // pointer is used.
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    QVERIFY(window);
    QVERIFY(!window->messagePane());
    QVERIFY(!window->messagesDock()->widget());
}

void tst_ScripterShell::activateRaisesEveryWindow()
{
    m_core = std::make_unique<ScripterCore>();
    PackageProcessor *processor = m_core->packageProcessor();
    ScripterWindow *second = processor->createNewWindow();
    second->setWindowState(Qt::WindowMinimized);
    m_core->processMessage(QStringLiteral("act"));
    // The window state is a set of flags, so the minimized bit is tested by itself and a maximized
    // or active bit does not matter.
    QVERIFY(!(second->windowState() & Qt::WindowMinimized));
    // Without windows, "act" makes one.
    const QList<ScripterWindow *> windows = processor->windows();
    // Walks a copy of the list, so removing windows from the processor does not disturb the loop.
    for (ScripterWindow *window : windows)
        processor->removeWindow(window);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(processor->windows().size(), 0);
    m_core->processMessage(QStringLiteral("act"));
    QCOMPARE(processor->windows().size(), 1);
    // Neither "ctrl" nor an empty message may add a window to the one that "act" has just made.
    m_core->processMessage(QStringLiteral("ctrl"));
    m_core->processMessage(QString());
    QCOMPARE(processor->windows().size(), 1);
}

// Qt calls this before init(), when there is no temporary root to build paths from. The rows
// therefore carry the words LIST and UPPER, which the test swaps for real paths.
void tst_ScripterShell::importSequence_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("opened");
    const QString start = QStringLiteral("message.startimportsequence");
    const QString end = QStringLiteral("message.endimportsequence");
    QTest::newRow("complete") << QStringList{start, "LIST", end} << true;
    // Starts and ends are balanced against each other. Two starts and one end leave one sequence
    // open, so the package is not opened; in the next row the second end closes it and the import
    // goes ahead.
    QTest::newRow("two starts, one end") << QStringList{start, start, "LIST", end} << false;
    QTest::newRow("two starts, two ends") << QStringList{start, start, "LIST", end, end} << true;
    QTest::newRow("upper-case suffix") << QStringList{start, "UPPER", end} << false;
}

void tst_ScripterShell::importSequence()
{
    QFETCH(QStringList, messages);
    QFETCH(bool, opened);
    m_core = std::make_unique<ScripterCore>();
    // The space in the name checks that a path is not split at blanks.
    const QString package = m_root->filePath("job ticket.sscript");
    const QString text = m_root->filePath("notes.txt");
    const QString upper = m_root->filePath("upper.SSCRIPT");
    QVERIFY(writeSamplePackage(package) && touch(text) && writeSamplePackage(upper));
    activate(m_core->packageProcessor()->windows().value(0));
    // The list mixes a program path, the package, an empty entry and a text file. The package is
    // the one to open, and the other three must not lead to extra windows.
    const QString list = QStringList{QStringLiteral("/usr/bin/WendroScripter"), package, QString(), text}
                             .join(ImportSequence::kSeparator);
    // Takes a copy of each entry, so the placeholder can be replaced without touching the row.
    for (QString message : messages) {
        if (message == QLatin1String("LIST"))
            message = list;
        else if (message == QLatin1String("UPPER"))
            message = upper;
        m_core->processMessage(message);
    }
    // The active window holds an untouched new package, so the import reuses it and the count
    // stays at one.
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    QCOMPARE(window->packagePath() == package, opened);
    QCOMPARE(m_core->packageProcessor()->windows().size(), 1);
}

// While the start-up flag is set, a complete import sequence is stored and the window left alone.
// The import runs later, on request.
void tst_ScripterShell::startUpOnlyQueues()
{
    m_core = std::make_unique<ScripterCore>();
    const QString package = m_root->filePath("a.sscript");
    QVERIFY(writeSamplePackage(package));
    activate(m_core->packageProcessor()->windows().value(0));
    ApplicationController::m_PerformingStartupSequence = true;
    m_core->processMessage(ImportSequence::kStartMessage);
    m_core->processMessage(package);
    m_core->processMessage(ImportSequence::kEndMessage);
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    // The sequence is already closed here, so an import that ignored the flag would have replaced
    // the new package by now.
    QVERIFY(window->isNew());
    ApplicationController::m_PerformingStartupSequence = false;
    // What the end of the start-up does.
    QVERIFY(m_core->importSequence().readyToImport());
    // Called by hand, since this case sets the flag itself and runs no real start-up.
    m_core->performImporting();
    QCOMPARE(window->packagePath(), package);
}

void tst_ScripterShell::fileOpenEventImports()
{
    m_core = std::make_unique<ScripterCore>();
    const QString package = m_root->filePath("finder.sscript");
    QVERIFY(writeSamplePackage(package));
    activate(m_core->packageProcessor()->windows().value(0));
    // The filter is given no pointer to the core, so it has to reach the running one by itself.
    // That is why m_core is made first.
    OpenFileEventFilter filter;
    qApp->installEventFilter(&filter);
    QFileOpenEvent event(package);
    // sendEvent() returns after the event is handled, so the filter can be removed and the result
    // checked without waiting.
    QCoreApplication::sendEvent(qApp, &event);
    qApp->removeEventFilter(&filter);
    QCOMPARE(m_core->packageProcessor()->windows().value(0)->packagePath(), package);
}

void tst_ScripterShell::windowLayout()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    // QMainWindow finds docks by object name when it restores a saved state. Renaming one would
    // make it lose its place in layouts already stored.
    const QStringList names{"DeclarationPane", "FixturePane", "PropertiesPane", "MessagesPane"};
    const QStringList titles{"Declaration pane", "Fixture pane", "Properties pane", "Messages pane"};
    const QList<QDockWidget *> docks{window->declarationDock(), window->fixtureDock(),
                                     window->propertiesDock(), window->messagesDock()};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(docks[i]->objectName(), names[i]);
        QCOMPARE(docks[i]->windowTitle(), titles[i]);
        // The dock adds its title bar to the height.
        QCOMPARE(docks[i]->minimumWidth(), 150);
        QVERIFY(docks[i]->minimumHeight() >= 100);
    }
    QCOMPARE(window->messagesDock()->allowedAreas(), Qt::BottomDockWidgetArea);
    QCOMPARE(window->minimumSize(), QSize(800, 600));
    QTabWidget *tabs = window->editorTabs();
    // The tab order matters beyond this case: the other cases pick the VBScript tab by index 1 and
    // AppleScript by index 2.
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("JavaScript"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("VBScript"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("AppleScript"));
    QVERIFY(!tabs->tabIcon(0).isNull());
    QVERIFY(window->messagePane());
    QVERIFY(window->isNew());
    // An unsaved package already has a path, inside the temp folder, so isNew() and not an empty
    // path tells it from a saved one.
    QVERIFY(window->packagePath().startsWith(m_core->tempFolder() + QStringLiteral("/WendroScript_")));
    QVERIFY(window->packagePath().endsWith(QStringLiteral(".sscript")));
    // Qt shows [*] as an asterisk while the window is modified and hides it otherwise, but
    // windowTitle() returns it literally.
    QVERIFY(window->windowTitle().startsWith(QStringLiteral("WendroScripter[*] - ")));
    // The default fixture pane is hidden, the others shown.
    QVERIFY(window->declarationDock()->isVisibleTo(window));
    // isVisibleTo() tells whether the dock would show within its window, whatever the state of the
    // window itself.
    QVERIFY(!window->fixtureDock()->isVisibleTo(window));
    QVERIFY(window->declarationActive());
    // A toggle: the first call swaps the declaration pane for the fixture pane, and the second
    // swaps them back.
    window->viewDeclarFixture();
    QVERIFY(window->fixtureDock()->isVisibleTo(window));
    QVERIFY(!window->declarationDock()->isVisibleTo(window));
    QVERIFY(!window->declarationActive());
    window->viewDeclarFixture();
    QVERIFY(window->declarationActive());
    window->resize(1000, 700);
    // The window has to be on screen before it is captured, and the log is refreshed so that the
    // picture shows current rows.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->messagePane()->refreshLogs();
    TestSupport::saveScreenshot(window, QStringLiteral("scripter-window"));
}

void tst_ScripterShell::typingMarksTheTabOnce()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    // A disabled editor ignores key presses, so the languages have to be included before anything
    // is typed.
    includeAllLanguages(window);
    QVERIFY(!window->isWindowModified());
    window->editorTabs()->setCurrentIndex(1);
    QTextEdit *edit = window->vbScriptEditor()->editor();
    // Typed in two bursts, as the second change must not add another asterisk: the tab reads
    // "VBScript*" and not "VBScript**".
    QTest::keyClicks(edit, "Dim x");
    QTest::keyClicks(edit, " = 1");
    QCOMPARE(window->editorTabs()->tabText(1), QStringLiteral("VBScript*"));
    QCOMPARE(window->editorTabs()->tabText(0), QStringLiteral("JavaScript"));
    QVERIFY(window->isWindowModified());
    QVERIFY(!window->isAppleScriptModified());
    // The keys go straight to the widget, so the AppleScript tab need not be the current one.
    QTest::keyClicks(window->appleScriptEditor()->editor(), "x");
    QVERIFY(window->isAppleScriptModified());
    // After a save or an open every mark goes.
    window->scriptChangedHandler();
    QCOMPARE(window->editorTabs()->tabText(1), QStringLiteral("VBScript"));
    QCOMPARE(window->editorTabs()->tabText(2), QStringLiteral("AppleScript"));
    QVERIFY(!window->isWindowModified());
    QVERIFY(!window->isAppleScriptModified());
    // The next change marks again.
    QTest::keyClicks(edit, "y");
    QCOMPARE(window->editorTabs()->tabText(1), QStringLiteral("VBScript*"));
}

void tst_ScripterShell::saveScriptsWritesUtf8_data()
{
    QTest::addColumn<QString>("text");
    // An empty script must still give a file, of zero bytes. readAll() would return "<missing>" if
    // there were none.
    QTest::newRow("empty") << QString();
    // Characters outside ASCII show up a wrong encoding: in UTF-8 é takes two bytes and the euro
    // sign three.
    QTest::newRow("accents") << QStringLiteral("// caf\u00e9 \u00fcber\nvar x = '\u20ac';");
}

void tst_ScripterShell::saveScriptsWritesUtf8()
{
    QFETCH(QString, text);
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    window->javaScriptEditor()->setText(text);
    window->vbScriptEditor()->editor()->setPlainText(text);
    window->appleScriptEditor()->editor()->setPlainText(text);
    // The files exist beforehand with longer text, so a save that overwrote without truncating
    // would leave the old tail behind.
    const QString folder = m_root->makeFolder("out");
    for (const char *suffix : {".js", ".vbs", ".scpt"})
        QVERIFY(touch(folder + "/Pack" + suffix, "old content that is longer"));
    QVERIFY(window->saveScripts(QStringLiteral("Pack"), folder));
    for (const char *suffix : {".js", ".vbs", ".scpt"}) {
        const QByteArray bytes = readAll(folder + "/Pack" + suffix);
        QCOMPARE(bytes, text.toUtf8());
        // The three bytes are the UTF-8 byte order mark, which must not be written.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    }
    // A folder that can't be written fails the call, and says which file.
    QString error;
    // The folder does not exist, and saveScripts() reports that instead of creating it.
    QVERIFY(!window->saveScripts(QStringLiteral("Pack"), m_root->filePath("missing"), &error));
    QVERIFY2(error.contains(m_root->filePath("missing/Pack.js")), qPrintable(error));
}

void tst_ScripterShell::languageOfTheTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("language");
    QTest::newRow("0") << 0 << "JavaScript";
    QTest::newRow("1") << 1 << "VBScript";
    QTest::newRow("2") << 2 << "AppleScript";
}

// The other languages are not included here on purpose of the check: the answer follows the
// current tab index, not the include flags.
void tst_ScripterShell::languageOfTheTab()
{
    QFETCH(int, tab);
    QFETCH(QString, language);
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    window->editorTabs()->setCurrentIndex(tab);
    QCOMPARE(window->getCurrentScriptLanguage(), language);
}

void tst_ScripterShell::includeFlagsEnableTabs()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    includeAllLanguages(window);
    window->vbScriptEditor()->editor()->setPlainText(QStringLiteral("kept"));
    // Leaving a language out disables its tab but must not throw away its text, so that including
    // it again brings the script back. The tabs on either side keep their state.
    window->declaration()->setIncluded(QStringLiteral("IncludeVBScript"), false);
    window->setScriptTabEnabled();
    QVERIFY(window->editorTabs()->isTabEnabled(0));
    QVERIFY(!window->editorTabs()->isTabEnabled(1));
    QVERIFY(window->editorTabs()->isTabEnabled(2));
    QCOMPARE(window->vbScriptEditor()->editor()->toPlainText(), QStringLiteral("kept"));
}

void tst_ScripterShell::loadScriptsPicksTheTab()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    includeAllLanguages(window);
    // Starts from the VBScript tab, so that a jump to another tab can be seen.
    window->editorTabs()->setCurrentIndex(1);
    // With JavaScript alone the current tab stays at 1 and does not move to 0. The empty VBScript
    // argument is filled with the default code, so the editor is not left blank.
    window->loadScripts(QStringLiteral("function a() {}"), QString(), QString());
    QCOMPARE(window->editorTabs()->currentIndex(), 1);
    QCOMPARE(window->javaScriptEditor()->text(), QStringLiteral("function a() {}"));
    QCOMPARE(window->vbScriptEditor()->editor()->toPlainText(), ScripterResources::DEFAULT_VBSCRIPT_CODE);
    // An AppleScript text does move the tab, from 1 to 2, even though JavaScript is given as well.
    window->loadScripts(QStringLiteral("function b() {}"), QString(), QStringLiteral("on run\nend run"));
    QCOMPARE(window->editorTabs()->currentIndex(), 2);
    QCOMPARE(window->appleScriptEditor()->editor()->toPlainText(), QStringLiteral("on run\nend run"));
}

void tst_ScripterShell::recentPackages()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    CoreActions *actions = m_core->coreActions();
    // With no recent packages the separator would stand alone in the menu, so it is hidden.
    QVERIFY(!actions->recentSeparator()->isVisible());
    // One more than the five places kept, to see the limit applied. These files do not exist,
    // which shows that the menu lists paths without looking for them.
    QStringList six;
    for (int i = 0; i < 6; ++i)
        six << QStringLiteral("/elsewhere/p%1.sscript").arg(i);
    // Written straight to the settings, so the actions have to be told to update.
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST, six);
    actions->updateRecentFileActions();
    // Places count from 1 and the list from 0: index 4 holds p4 and is labelled 5, with the
    // ampersand making the digit a shortcut.
    QCOMPARE(actions->recentActions().at(4)->text(), QStringLiteral("&5 /elsewhere/p4.sscript"));
    QVERIFY(actions->recentSeparator()->isVisible());
    const QString package = m_root->filePath("saved.sscript");
    // The file must exist, since setCurPackagePath() treats a missing path as a new package.
    QVERIFY(touch(package));
    // Set twice, because opening a package again must not list it twice. The list ends with five
    // entries: this package on top and four of the old ones.
    window->setCurPackagePath(package, true);
    window->setCurPackagePath(package, true);
    QStringList list = ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList();
    QCOMPARE(list.size(), 5);
    QCOMPARE(list.first(), package);
    QCOMPARE(list.count(package), 1);
    // The action carries the plain path as its data, as its text also has the number and the
    // shortcut mark.
    QCOMPARE(actions->recentActions().at(0)->data().toString(), package);
    QVERIFY(!window->isNew());
    QCOMPARE(window->windowTitle(), QStringLiteral("WendroScripter[*] - saved.sscript"));
    QCOMPARE(window->userFriendlyCurrentFile(), QStringLiteral("saved.sscript"));
    // A path that does not exist makes the window new again, list untouched.
    window->setCurPackagePath(m_root->filePath("gone.sscript"), true);
    QVERIFY(window->isNew());
    QCOMPARE(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList(), list);
}

void tst_ScripterShell::windowMenuNumbersWindows()
{
    m_core = std::make_unique<ScripterCore>();
    // The start has already made one window, so eleven more give twelve, enough to go past the
    // single-digit shortcuts.
    for (int i = 1; i < 12; ++i)
        m_core->packageProcessor()->createNewWindow();
    QMenu *menu = m_core->coreActions()->windowMenu();
    // Emits the signal by hand, so the menu fills its entries without being popped up. They have
    // to be read after this.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 12);
    // The first nine entries get a digit as shortcut. From ten on the number is plain text, as a
    // shortcut is a single key.
    QVERIFY(entries.at(0)->text().startsWith(QStringLiteral("&1 ")));
    QVERIFY(entries.at(8)->text().startsWith(QStringLiteral("&9 ")));
    QVERIFY(entries.at(9)->text().startsWith(QStringLiteral("10 ")));
    QVERIFY(entries.at(11)->text().startsWith(QStringLiteral("12 ")));
    int checked = 0;
    for (QAction *entry : entries) {
        QVERIFY(entry->isCheckable());
        checked += entry->isChecked() ? 1 : 0;
    }
    // At most one window is active, and there may be none when the platform gives no window the
    // focus.
    QVERIFY(checked <= 1);
    ScripterWindow *third = m_core->packageProcessor()->windows().at(2);
    third->setWindowState(Qt::WindowMinimized);
    // Entries follow the order of windows(), so index 2 means the same window in both lists.
    // Choosing it must also restore it from minimized.
    entries.at(2)->trigger();
    QVERIFY(!(third->windowState() & Qt::WindowMinimized));
}

void tst_ScripterShell::closeQuestion_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<int>("answer");
    // What the saver returns. It has no effect in rows where the saver is not called.
    QTest::addColumn<bool>("saves");
    QTest::addColumn<bool>("closes");
    // Cancel is the answer that would keep the window open, so its closing confirms that no
    // question was asked.
    QTest::newRow("not modified asks nothing") << false << int(QMessageBox::Cancel) << true << true;
    QTest::newRow("cancel keeps it") << true << int(QMessageBox::Cancel) << true << false;
    QTest::newRow("no closes") << true << int(QMessageBox::No) << true << true;
    QTest::newRow("yes and saved closes") << true << int(QMessageBox::Yes) << true << true;
    // A failed save must keep the window, or the changes would be lost although the user asked to
    // keep them.
    QTest::newRow("yes but not saved keeps it") << true << int(QMessageBox::Yes) << false << false;
}

void tst_ScripterShell::closeQuestion()
{
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(bool, saves);
    QFETCH(bool, closes);
    m_core = std::make_unique<ScripterCore>();
    PackageProcessor *processor = m_core->packageProcessor();
    int saved = 0;
    // Takes the place of real saving: it counts the calls and reports the result the row asks for.
    // Any type other than 0 counts as a failure, so a close that asked for another kind of save
    // would stay open.
    processor->setSaver([&](ScripterWindow *, int type) {
        ++saved;
        return type == 0 && saves;
    });
    ScripterWindow *window = processor->windows().value(0);
    includeAllLanguages(window);
    window->show();
    if (modified)
        QTest::keyClicks(window->vbScriptEditor()->editor(), "x");
    QCOMPARE(window->isWindowModified(), modified);
    BoxAnswerer answers{QMessageBox::StandardButton(answer)};
    // close() returns false when the window refuses, which is how the answer given in the box is
    // seen here.
    QCOMPARE(window->close(), closes);
    if (!modified) {
        QVERIFY(answers.texts().isEmpty());
    } else {
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
        // The question names the package by window number, not by its path in the temp folder:
        // window 1 asks about WendroScript1.sscript.
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Save changes to WendroScript%1.sscript ?")
                                                  .arg(window->windowNumber())});
    }
    // One call for Yes on a modified window, even when the save then fails, and none in the other
    // rows.
    QCOMPARE(saved, answer == QMessageBox::Yes && modified ? 1 : 0);
    QCOMPARE(processor->windows().contains(window), !closes);
    if (closes) {
        // The window is still read after it has closed, so closing must defer the deletion and not
        // destroy it on the spot. Its size and layout are stored on the way out.
        QCOMPARE(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_WINDOWSIZE).toSize(),
                 window->geometry().size());
        QVERIFY(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_SCRIPTERLAYOUT).toByteArray().size() > 0);
    }
}

void tst_ScripterShell::deleteCutsToClipboard()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    window->editorTabs()->setCurrentIndex(1);
    QTextEdit *edit = window->vbScriptEditor()->editor();
    edit->setPlainText(QStringLiteral("keep remove"));
    QTextCursor cursor = edit->textCursor();
    // "remove" takes up positions 5 to 11. The first call sets the anchor at 5 and the second
    // moves the position to 11, which selects the word.
    cursor.setPosition(5);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    // Picked by index, so its data is checked next. A change in the order then fails there and
    // does not trigger some other action.
    QAction *remove = window->actions()->editActions().at(4);
    QCOMPARE(remove->data().toString(), QStringLiteral("EDIT_DELETE"));
    QVERIFY(remove->isEnabled());
    // Delete works like a cut here: the selection leaves the text and replaces what the clipboard
    // held.
    remove->trigger();
    QCOMPARE(edit->toPlainText(), QStringLiteral("keep "));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("remove"));
}

void tst_ScripterShell::findWithEmptyBoxOpensTheDialog()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    window->show();
    QVERIFY(!window->findDialog()->isVisible());
    // The dialog is hidden and its box empty. With nothing to search for, Find brings up the
    // dialog so that text can be entered.
    window->findDialog()->pbFind->click();
    QVERIFY(window->findDialog()->isVisible());
}

void tst_ScripterShell::searchDialogsDriveTheEditor()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    window->show();
    window->editorTabs()->setCurrentIndex(1);
    QTextEdit *edit = window->vbScriptEditor()->editor();
    // "one" starts at 0, 8 and 18, the last time on the second line.
    edit->setPlainText(QStringLiteral("one two one\nthree one"));
    Ui::SFindText *find = window->findDialog();
    window->actions()->findAction()->trigger();
    QVERIFY(find->isVisible());
    find->comboFind->setEditText(QStringLiteral("one"));
    // The cursor is at the start after setPlainText(), so the first match is the one at 0. Find
    // next then goes on to 8.
    find->pbFind->click();
    QCOMPARE(edit->textCursor().selectionStart(), 0);
    window->actions()->findNextAction()->trigger();
    QCOMPARE(edit->textCursor().selectionStart(), 8);
    QCOMPARE(find->comboFind->count(), 1); // the same text is listed once
    // Searches back from the selected match at 8 and lands on 0. It also switches the dialog to
    // backward.
    window->actions()->findPrevAction()->trigger();
    QVERIFY(find->radioBackward->isChecked());
    QCOMPARE(edit->textCursor().selectionStart(), 0);
    TestSupport::saveScreenshot(find, QStringLiteral("find-dialog"));

    Ui::SReplaceText *replace = window->replaceDialog();
    window->actions()->replaceAction()->trigger();
    QVERIFY(replace->isVisible());
    replace->comboFind->setEditText(QStringLiteral("one"));
    replace->comboReplace->setEditText(QStringLiteral("1"));
    // Replaces all three matches, including the one on the second line, wherever the cursor
    // stands.
    replace->pbReplaceAll->click();
    QCOMPARE(edit->toPlainText(), QStringLiteral("1 two 1\nthree 1"));
    TestSupport::saveScreenshot(replace, QStringLiteral("replace-dialog"));

    Ui::SGotoLine *gotoLine = window->gotoLineDialog();
    window->actions()->gotoLineAction()->trigger();
    QVERIFY(gotoLine->isVisible());
    TestSupport::saveScreenshot(gotoLine, QStringLiteral("gotoline-dialog"));
    gotoLine->spinLine->setValue(2);
    gotoLine->pbGoto->click();
    QVERIFY(!gotoLine->isVisible());
    QCOMPARE(edit->textCursor().position(), 8);
    // The label counts lines and columns from 1, so the start of the line is column 1.
    QCOMPARE(window->vbScriptEditor()->positionLabel()->text(), QStringLiteral(" Line: 2 Col: 1"));
}

void tst_ScripterShell::preferencesReachEveryWindow()
{
    m_core = std::make_unique<ScripterCore>();
    ScripterWindow *window = m_core->packageProcessor()->windows().value(0);
    QSignalSpy changed(m_core.get(), &ScripterCore::preferensesChanged);
    // Returns while the dialog is still open, which lets the case fill it in and press OK itself.
    m_core->editPreferences(window);
    PreferencesDialog *dialog = m_core->preferencesDialog();
    QVERIFY(dialog && dialog->isVisible());
    const qreal before = window->vbScriptEditor()->editor()->tabStopDistance();
    dialog->tabSizeSpin()->setValue(8);
    dialog->okButton()->click();
    // One press of OK gives one signal, however many editors have to follow it.
    QCOMPARE(changed.size(), 1);
    QVERIFY(window->vbScriptEditor()->editor()->tabStopDistance() > before);
    QVERIFY(window->appleScriptEditor()->editor()->tabStopDistance() > before);
    // The tab size is set through a static call and not through m_core, so the 8 is replaced here
    // and does not carry over to later cases.
    Config::setIndentTabSize(4);
}

void tst_ScripterShell::getVariableValueNeedsData()
{
    m_core = std::make_unique<ScripterCore>();
    TestSupport::LogCapture log;
    VarInfo info;
    QVERIFY(m_core->getVariableValue({QStringLiteral("[Job.Name]")}, info).isEmpty());
    // Either message will do: the case does not activate the window, so whether one counts as
    // active depends on the platform.
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("No active window"))
            || log.contains(DVCore::SevAssert, QStringLiteral("Empty variable data")));
    QString flowId;
    // The list of folders is empty, yet the flow id is still filled in through the reference.
    QVERIFY(m_core->getBackingFolders(flowId).isEmpty());
    QCOMPARE(flowId, QStringLiteral("1"));
    bool owned = false;
    std::unique_ptr<DVCore::Flow> flow;
    // The owned flag tells the caller whether it must delete the flow. It is checked before the
    // unique_ptr takes the pointer, as deleting a flow owned elsewhere would free it twice.
    DVCore::Flow *current = m_core->currentEmulationFlow(owned);
    QVERIFY(owned && current);
    flow.reset(current);
    QVERIFY(m_core->getJobDatasets(QString()).isEmpty());
}

// Uses the static functions alone, so no core is needed.
void tst_ScripterShell::configurationKeys()
{
    QCOMPARE(ScripterConfiguration::GENERAL_LIBFORPROPERTYTAGNAME, QStringLiteral("General/LibraryForPropertyTagName"));
    // The pane number is part of the key, so panes keep separate wrap settings.
    QCOMPARE(ScripterConfiguration::messagePaneWrapKey(1), QStringLiteral("MessagePane1/WrapText"));
    // A key that was never stored gives back the default passed in.
    QCOMPARE(ScripterConfiguration::getValue(QStringLiteral("General/Absent"), 7).toInt(), 7);
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_TOOLBAR, false);
    // The default is true on purpose: a stored false must win over it. toBool() also covers
    // settings kept as text, since it reads "false" as false.
    QCOMPARE(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_TOOLBAR, true).toBool(), false);
    QCOMPARE(ScripterConfiguration::application(), QStringLiteral("WendroScripter"));
}

void tst_ScripterShell::resources()
{
    QVERIFY(ScripterResources::DEFAULT_JAVASCRIPT_CODE.endsWith(QLatin1Char('}')));
    // Ten line breaks and no break at the end make eleven lines. The VBScript and AppleScript
    // texts end with a break, so their counts equal their lines.
    QCOMPARE(ScripterResources::DEFAULT_JAVASCRIPT_CODE.count(QLatin1Char('\n')), 10);
    QVERIFY(ScripterResources::DEFAULT_VBSCRIPT_CODE.endsWith(QStringLiteral(" End Function\n")));
    QCOMPARE(ScripterResources::DEFAULT_VBSCRIPT_CODE.count(QLatin1Char('\n')), 14);
    QVERIFY(ScripterResources::DEFAULT_APPLESCRIPT_CODE.endsWith(QStringLiteral("end timerfired\n")));
    QCOMPARE(ScripterResources::DEFAULT_APPLESCRIPT_CODE.count(QLatin1Char('\n')), 13);
    QVERIFY(ScripterResources::DEFAULT_APPLESCRIPT_CODE.contains(QStringLiteral("\ttell application \"Lomvard_Service\"\n")));
    QCOMPARE(ScripterResources::VBSCRIPT_KEYWORDS.size(), 929);
    QCOMPARE(ScripterResources::APPLE_KEYWORDS.size(), 501);
    // Entries are padded with blanks and may repeat. Turning the list into a set, or trimming it,
    // would change these numbers.
    QCOMPARE(ScripterResources::VBSCRIPT_KEYWORDS.count(QStringLiteral(" Get ")), 2);
    QVERIFY(!ScripterResources::getElementDefaultsXML(QStringLiteral("Folder")).isEmpty());
    // Element names are matched without regard to case.
    QCOMPARE(ScripterResources::getElementDefaultsXML(QStringLiteral("fOLDER")),
             ScripterResources::getElementDefaultsXML(QStringLiteral("Folder")));
    // Resource paths are case-sensitive, so the lower-case name has to be turned into the spelling
    // of the file.
    QCOMPARE(ScripterResources::defaultsResource(QStringLiteral("basicscriptproperties")),
             QStringLiteral(":/Resources/Property/xml_BasicScriptProperties.xml"));
    // Empty and unlisted names give an empty text, not an error.
    QVERIFY(ScripterResources::getElementDefaultsXML(QString()).isEmpty());
    QVERIFY(ScripterResources::getElementDefaultsXML(QStringLiteral("Unlisted")).isEmpty());
    QVERIFY(ScripterResources::getElementInjectsXML(QStringLiteral("Filter")).isEmpty());
    QCOMPARE(ScripterResources::pixmapPath(QStringLiteral("CHECKED")), QStringLiteral(":/Images/Ui_scripter/img_Checked.png"));
    QCOMPARE(ScripterResources::pixmapPath(QStringLiteral("other")), QStringLiteral(":/Images/Ui_scripter/img_Temp.png"));
    // Loads the picture itself, which would be null if the path did not match a resource.
    QVERIFY(!ScripterResources::getElementPixmap(QStringLiteral("unchecked")).isNull());
    QVERIFY(!ScripterResources::getApplicationsPath().isEmpty());
}

void tst_ScripterShell::splashVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("update");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");
    // The version is padded to two digits after a blank, so 8 becomes " 08". With three digits the
    // blank goes: 123 gives "Name123". An update of 0 is left out.
    QTest::newRow("8, update 8") << 8 << 8 << QString() << "Name 08, update 8";
    QTest::newRow("12, no update") << 12 << 0 << QString() << "Name 12";
    QTest::newRow("three digits") << 123 << 0 << QString() << "Name123";
    // The 1 in the brackets is the last argument, which the test passes in all rows. It shows when
    // there is a release type.
    QTest::newRow("release type") << 9 << 0 << "beta" << "Name 09 (beta 1)";
}

void tst_ScripterShell::splashVersion()
{
    QFETCH(int, version);
    QFETCH(int, update);
    QFETCH(QString, release);
    QFETCH(QString, expected);
    QCOMPARE(SplashScreen::versionString(QStringLiteral("Name"), version, update, release, 1), expected);
    SplashScreen splash(nullptr);
    // The splash screen's own text does not depend on the row, so it is the same in all four runs.
    QCOMPARE(splash.getVersionString(), QStringLiteral("WendroScripter 08, update 8"));
    // Saved for one row, as the other rows would write the same picture again.
    if (QTest::currentDataTag() == QLatin1String("8, update 8"))
        TestSupport::saveScreenshot(&splash, QStringLiteral("splash"));
}

// Supplies main() with an application object and runs the slots. The class is declared in a source
// file, so its moc output has to be included below it.
QTEST_MAIN(tst_ScripterShell)
#include "tst_scriptershell.moc"
