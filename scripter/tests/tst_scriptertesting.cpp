// Script testing in the script development application: the fixture
// items, tree and pane, the test folder, the emulation flow, the fixture
// file, the entry-point menu and dialog, and test runs through the real
// script host on the real test thread (JavaScript, and AppleScript through
// the script host's fake script program).
#include "boxanswerer.h"
#include "panetexts.h"
#include "core/environment/envmanager.h"
#include "core/environment/logmessage.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/jobs/ijt.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/logview/logtableview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/declaration/declarationtree.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/fixture/fixtureitem.h"
#include "scripter/fixture/fixturetree.h"
#include "scripter/package/applescriptcompiler.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include "scripter/test/entrypointsrunner.h"
#include "scripter/test/scripterentriesmanager.h"
#include "scriptapi/environment/userglobaldata.h"
#include "scripthost/applescripting.h"
#include "scripthost/osacomponent.h"
#include "tests/support/logcapture.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

using namespace Scripter;

namespace {

// The list ends with a null pointer, in the form of a C argv, and has static storage, so the
// pointers given to EnvManager::initialize stay valid for the whole program run.
const char *const kArguments[] = {"tst_scriptertesting", nullptr};

// Creates missing parent folders first, since opening a QFile creates the file but not its folder.
// An existing file is truncated, so a second call with the same path replaces the content, as the
// manifest test does. The result is true only if the file opened and the whole of the data was
// accepted.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Sorting by name makes the result comparable with a literal list, whatever order the file system
// returns. Names starting with a dot are not listed. A missing folder gives an empty list just
// like an empty one, so an isEmpty check does not prove that the folder exists.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The processes whose parent is this test program and whose program is
// `name`.
QStringList childProcesses(const QString &name)
{
    // Works from Linux's /proc, one folder for each process. Only direct children are found, not
    // children of children, and the result holds process ids as text. Tests use just whether the
    // list is empty.
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        // A process may end between the listing and this open, and /proc also has folders that are
        // not processes. Both are skipped.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(status.readAll());
        // The parent id is matched together with its line breaks, so that parent 12 is not taken
        // for parent 123. The first line of the status text holds the process name, which the
        // kernel cuts to 15 characters, so a longer wanted name is cut the same way before
        // comparing.
        if (text.contains(QStringLiteral("\nPPid:\t") + self + QLatin1Char('\n'))
            && text.section(QLatin1Char('\n'), 0, 0).contains(name.left(15)))
            found << pid;
    }
    return found;
}

// Sends the incoming job to the first outgoing connection and logs its name. jobArrivedEndToEnd
// adds a connection first, so that at(0) has a target and the copy can be looked for in the output
// folder. The parameter types after the colons are not standard JavaScript.
const char *const kSendingJob =
    "function jobArrived(s : Wendro, job : Job)\n"
    "{\n"
    "    var connections = s.getOutConnections();\n"
    "    job.sendTo(connections.at(0), job.getPath());\n"
    "    s.log(1, 'sent ' + job.getName());\n"
    "}\n";

// Neither function returns, so a run of either one ends only through an abort. libraryRequests
// appends this text to a getLibraryForProperty function and so gets one program that answers
// library requests at once but hangs in jobArrived.
const char *const kEndless =
    "function jobArrived(s : Wendro, job : Job)\n"
    "{\n"
    "    while (true) { }\n"
    "}\n"
    "function timerFired(s : Wendro)\n"
    "{\n"
    "    while (true) { }\n"
    "}\n";

} // namespace

// Every test function, and every row of a data-driven one, works on a fresh core with one window,
// built by init and torn down by cleanup. A test fills the fixture tree, then either calls
// createEmulationFlow and looks at the flow, folders and tickets, or starts a run through a menu
// entry or EntryPointsRunner::runTest. Runs go on in another thread, so a test waits with
// waitForTestEnd before it checks the captured log and the emulation folders.
class tst_ScripterTesting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void itemsAndNumbering();
    void trafficTypeHiding_data();
    void trafficTypeHiding();
    void treeActionsAndDrops();
    void hasSelectedItem_data();
    void hasSelectedItem();
    void jobTicket();
    void prefixes_data();
    void prefixes();
    void testFolderKeepsGlobalData();
    void emulationFlow();
    void jobInsideTheTestFolderIsRefused();
    void folderJobKeepsItsName();
    void fixtureChecks_data();
    void fixtureChecks();
    void fixtureFileRoundTrip();
    void fixtureManifestMustStayInside();
    void availableJobs();
    void entryPointMenu();
    void propertyTestDialog();
    void jobArrivedEndToEnd();
    void testRunKeepsTheSaveQuestion();
    void greyedEntriesSayWhy();
    void scriptExpressionResults_data();
    void scriptExpressionResults();
    void noCurrentJob();
    void javaScriptAbort();
    void appleScriptAbort();
    void scriptExpressionAbort();
    void libraryRequests();

private:
    // The first window of the package processor, or null if there is none. Tests that open more
    // windows keep their own pointers to them. The helpers below ask for the window anew on each
    // call, so no pointer from an earlier test's core is reused.
    ScripterWindow *window() const { return m_core->packageProcessor()->windows().value(0); }
    Fixture *fixture() const { return window()->fixture(); }
    FixtureTree *tree() const { return fixture()->tree(); }
    FixtureItem *addJob(const QString &path);
    FixtureItem *addConnection();
    void prepareJavaScriptTest(const QString &program);
    bool waitForTestEnd(int timeoutMs = 20000);

    // Declared before the core so that the core is also destroyed first by the implicit
    // destructor, the same order that cleanup follows.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<ScripterCore> m_core;
};

void tst_ScripterTesting::initTestCase()
{
    // Done once for the whole program, not per test: init and cleanup rebuild the core but leave
    // this environment in place until cleanupTestCase finalizes it.
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"), QStringLiteral("WENDROscripter"),
                                   kArguments);
}

// Qt Test calls this before each test function and each data row. If a check in here fails, that
// test function is not run. The core is built last, after the settings and the script programs are
// set.
void tst_ScripterTesting::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    ApplicationController::m_PerformingStartupSequence = false;
    // Values stored by an earlier test must not reach the next one: propertyTestDialog, for
    // instance, leaves its last chosen value in the settings. The clearing has to come before the
    // test folder is stored, or it would remove that as well.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, ScripterConfiguration::organisation(),
              ScripterConfiguration::application())
        .clear();
    // With the test folder inside the temporary root, the emulation folders disappear together
    // with it. A test that needs another place sets the TestFolder property of the root item or
    // overwrites this setting.
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_TESTFOLDERPATH, m_root->makeFolder("tests"));
    // The fake compiler and the fake script program, whose paths come from the build as macros,
    // stand in for the AppleScript tools, so the AppleScript tests do not need a Mac. Both
    // settings outlive the core, which is why cleanup sets them again.
    AppleScripting::setCompilerProgram(QStringLiteral(FAKE_OSACOMPILE));
    setOSAScriptProgram(QStringLiteral(FAKE_OSASCRIPT));
    AppleScriptCompiler::setWaits(5000, 20000);
    m_core = std::make_unique<ScripterCore>();
    window()->show();
}

void tst_ScripterTesting::cleanup()
{
    // A failed QVERIFY leaves a test function at once, so its own resetting code may not have run.
    // The choosers set by tests can capture local variables by reference, and these are gone by
    // now, so they must be removed here before anything can call them.
    EntryPointsRunner::setValueChooser(nullptr);
    GuiLib::resetEditorDispatchSeams();
    // The core goes before the temporary root, because its windows and fixture work with files in
    // that folder.
    m_core.reset();
    // Objects released with deleteLater are freed only when their deferred-delete event is
    // handled, and no event loop runs at this point. Sending those events by hand, with null for
    // any receiver, finishes the destruction before the folder is removed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_root.reset();
    AppleScripting::setCompilerProgram(QString());
    setOSAScriptProgram(QString());
    AppleScriptCompiler::setWaits(0, 0);
}

void tst_ScripterTesting::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

// Sets the property directly and the label by hand, so the label is the full file name, also for a
// folder: "d/folder.old" would be labelled "folder.old". Tests of the labelling itself go through
// IProperty::setValue instead, which derives the label. The item belongs to its group in the tree,
// so callers do not delete it.
FixtureItem *tst_ScripterTesting::addJob(const QString &path)
{
    auto *item = new FixtureItem(window(), TestJob, tree()->jobsGroup());
    item->setProperty(QStringLiteral("FileOrFolder"), path);
    item->setText(0, QFileInfo(path).fileName());
    return item;
}

// The item keeps the name it gets on creation unless the test sets ConnectionName. As with jobs,
// the group owns it.
FixtureItem *tst_ScripterTesting::addConnection()
{
    return new FixtureItem(window(), TestConnection, tree()->connectionsGroup());
}

// Puts the JavaScript tab in front, because a run takes the program of the tab in front.
// viewDeclarFixture toggles the pane, and the pane starts hidden, so this helper shows it when
// called once in a test; a second call would hide it and fail the check. That check returns only
// from this helper: the caller goes on, though the test is already marked as failed.
void tst_ScripterTesting::prepareJavaScriptTest(const QString &program)
{
    window()->editorTabs()->setCurrentIndex(0);
    window()->javaScriptEditor()->setText(program);
    window()->viewDeclarFixture();
    QVERIFY(window()->fixtureDock()->isVisibleTo(window()));
}

// Waits with qWait so that events are handled meanwhile, which a plain sleep would block. The
// window learns of the end at its own next poll, so it may still be disabled when this returns
// true; tests that need the window back follow this with QTRY_VERIFY_WITH_TIMEOUT.
bool tst_ScripterTesting::waitForTestEnd(int timeoutMs)
{
    EntryPointsRunner *runner = m_core->entryPointsRunner();
    QElapsedTimer timer;
    timer.start();
    while (runner->isTestRunning() && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    // Asks the runner again instead of looking at the timer, so a run that ends just at the time
    // limit still counts as ended.
    return !runner->isTestRunning();
}

void tst_ScripterTesting::itemsAndNumbering()
{
    // Watches the tree's model during the whole test and reports inconsistent row signals or
    // indexes as test failures, so the additions, the reset and the relabelling below are checked
    // by it too.
    QAbstractItemModelTester tester(tree()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FixtureItem *root = tree()->rootItem();
    QCOMPARE(root->text(0), QStringLiteral("WendroScript%1").arg(window()->windowNumber()));
    QCOMPARE(root->toolTip(0), QStringLiteral("Basic test settings"));
    QCOMPARE(tree()->jobsGroup()->text(0), QStringLiteral("Incoming jobs"));
    QCOMPARE(tree()->connectionsGroup()->text(0), QStringLiteral("Outgoing connections"));
    QVERIFY(root->isExpanded());
    QCOMPARE(tree()->currentItem(), static_cast<QTreeWidgetItem *>(root));
    // Extra properties such as Editor stay readable for a hidden property, while getProperty gives
    // an invalid value for it. The pair of checks fixes that difference.
    QCOMPARE(root->getExtraProperty(QStringLiteral("Type"), QStringLiteral("Editor")), QStringLiteral("hide"));
    QVERIFY(!root->getProperty(QStringLiteral("Type")).isValid()); // hidden: no property
    QVERIFY(root->getProperty(QStringLiteral("TestFolder")).isValid());
    QVERIFY(!tree()->jobsGroup()->getProperty(QStringLiteral("TestFolder")).isValid());
    // Setting a property that the item does not offer reports false instead of adding it.
    QVERIFY(!tree()->jobsGroup()->setProperty(QStringLiteral("Type"), QStringLiteral("x")));
    QCOMPARE(root->itemType(), QStringLiteral("Fixture"));
    QCOMPARE(root->getExtraProperty(QStringLiteral("TestFolder"), QStringLiteral("Editor")), QStringLiteral("choosefolder"));
    QCOMPARE(root->getExtraProperty(QStringLiteral("Missing"), QStringLiteral("Editor")), QString());

    // One counter for jobs and connections; a reset does not restart it.
    tree()->setCurrentItem(tree()->jobsGroup());
    // What Add creates depends on the current item: a job when the jobs group or a job is current,
    // a connection when the connections group is. The shared counter gives job 0, connection 1,
    // job 2 and, after the reset, job 3.
    tree()->addAction()->trigger();
    auto *job = static_cast<FixtureItem *>(tree()->jobsGroup()->child(0));
    QCOMPARE(job->text(0), QStringLiteral("FileOrFolder0"));
    QCOMPARE(job->getPropertyText(QStringLiteral("FileOrFolder")), QStringLiteral("FileOrFolder0"));
    QVERIFY(window()->isWindowModified());
    tree()->setCurrentItem(tree()->connectionsGroup());
    tree()->addAction()->trigger();
    auto *connection = static_cast<FixtureItem *>(tree()->connectionsGroup()->child(0));
    QCOMPARE(connection->text(0), QStringLiteral("Connection1"));
    QCOMPARE(connection->getPropertyText(QStringLiteral("ConnectionName")), QStringLiteral("Connection1"));
    tree()->setCurrentItem(job);
    tree()->addAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(1)->text(0), QStringLiteral("FileOrFolder2"));
    fixture()->reset();
    tree()->setCurrentItem(tree()->jobsGroup());
    tree()->addAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(0)->text(0), QStringLiteral("FileOrFolder3"));

    // A chosen path labels the job; a folder by its name up to the dot.
    job = static_cast<FixtureItem *>(tree()->jobsGroup()->child(0));
    const QString report = m_root->writeFile("a/report.pdf", "pdf");
    job->propertyCollection();
    GuiLib::IProperty *path = GuiLib::IProperty::findProperty(job->propertyCollection(), QStringLiteral("FileOrFolder"));
    // Setting the value through the IProperty updates the label, which setProperty in addJob does
    // not rely on. The three cases: the file report.pdf keeps its full name, the folder Proofs.old
    // becomes "Proofs", and a path that does not exist leaves the previous label "Proofs"
    // standing.
    path->setValue(report, false, false);
    QCOMPARE(job->text(0), QStringLiteral("report.pdf"));
    path->setValue(m_root->makeFolder("a/Proofs.old"), false, false);
    QCOMPARE(job->text(0), QStringLiteral("Proofs"));
    path->setValue(m_root->filePath("missing"), false, false);
    QCOMPARE(job->text(0), QStringLiteral("Proofs"));

    // A double click greys a job and shows the unchecked picture.
    window()->setWindowModified(false);
    tree()->itemDoubleClickedHandler(job, 0);
    QCOMPARE(job->getPropertyText(QStringLiteral("Enabled")), QStringLiteral("No"));
    // A job switched off stays selectable, so it can still be made current and switched on again
    // with a second double click.
    QCOMPARE(job->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
    QVERIFY(window()->isWindowModified());
    tree()->itemDoubleClickedHandler(job, 0);
    QCOMPARE(job->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The root and groups change nothing.
    window()->setWindowModified(false);
    tree()->itemDoubleClickedHandler(tree()->rootItem(), 0);
    QVERIFY(!window()->isWindowModified());
}

// Each row names a connection type and which injected fields a connection must then show: the
// traffic type only for a traffic light, the include and exclude masks only for a filter, and
// neither for a move connection.
void tst_ScripterTesting::trafficTypeHiding_data()
{
    QTest::addColumn<QString>("connectionType");
    QTest::addColumn<QString>("traffic");
    QTest::addColumn<bool>("trafficShown");
    QTest::addColumn<bool>("masksShown");
    QTest::newRow("traffic light") << "TrafficLight" << "Data" << true << false;
    QTest::newRow("filter") << "Filter" << "Data" << false << true;
    QTest::newRow("move") << "Move" << "Data" << false << false;
}

void tst_ScripterTesting::trafficTypeHiding()
{
    QFETCH(QString, connectionType);
    QFETCH(QString, traffic);
    QFETCH(bool, trafficShown);
    QFETCH(bool, masksShown);
    DeclarationItem *basic = window()->declaration()->basicItem();
    // The connection type belongs to the script's declaration, not to the single fixture
    // connection. It has to be set before updateInjectedProperties works out which fields the
    // connection shows.
    basic->setPropertyValue(QStringLiteral("ConnectionType"), connectionType, false);
    FixtureItem *connection = addConnection();
    connection->updateInjectedProperties(false);
    QCOMPARE(connection->getProperty(QStringLiteral("TrafficType")).isValid(), trafficShown);
    QCOMPARE(connection->getProperty(QStringLiteral("IncludeMask")).isValid(), masksShown);
    QCOMPARE(connection->getProperty(QStringLiteral("ExcludeMask")).isValid(), masksShown);
    // Only a traffic light shows the traffic type, so the switch from Data to Log below makes
    // sense for that row alone.
    if (connectionType != QLatin1String("TrafficLight"))
        return;
    // Fields available for the other traffic type go and come; typed
    // values stay.
    connection->setProperty(QStringLiteral("ConnectionName"), QStringLiteral("kept"));
    // Read before the traffic type changes, while the field belongs to the current type. The last
    // check applies only if Success is declared for Data alone; then it must be gone once the type
    // is Log.
    const bool successForData = connection->getExtraProperty(QStringLiteral("Success"), QStringLiteral("AvailableFor")) == QLatin1String("Data");
    GuiLib::IProperty *type = GuiLib::IProperty::findProperty(connection->propertyCollection(), QStringLiteral("TrafficType"));
    type->setValue(QStringLiteral("Log"), false, false);
    QCOMPARE(connection->getPropertyText(QStringLiteral("TrafficType")), QStringLiteral("Log"));
    QCOMPARE(connection->getPropertyText(QStringLiteral("ConnectionName")), QStringLiteral("kept"));
    if (successForData)
        QVERIFY(!connection->getProperty(QStringLiteral("Success")).isValid());
}

void tst_ScripterTesting::treeActionsAndDrops()
{
    QSignalSpy modified(window(), &QWidget::windowTitleChanged);
    // With the root current, Add has no kind of item to create and is off, while Add file always
    // means a job and stays on.
    tree()->setCurrentItem(tree()->rootItem());
    tree()->updateActionsEnabling();
    QVERIFY(!tree()->addAction()->isEnabled());
    QVERIFY(tree()->addFileAction()->isEnabled());
    QCOMPARE(fixture()->toolBar()->actions().size(), 7);
    QCOMPARE(tree()->contextMenu()->actions(),
             (QList<QAction *>{tree()->addAction(), tree()->removeAction(), tree()->upAction(), tree()->downAction()}));

    FixtureItem *first = addJob(m_root->writeFile("one.pdf", "1"));
    FixtureItem *second = addJob(m_root->writeFile("two.pdf", "2"));
    const QStringList dropped = {m_root->writeFile("d/a.pdf", "a"), m_root->writeFile("d/b.pdf", "b"),
                                 m_root->makeFolder("d/folder")};
    // Adds one path that does not exist to the three real ones. It must not produce an item, so
    // each drop adds exactly three jobs: two become five, then eight.
    auto drop = [this, &dropped] {
        QList<QUrl> urls;
        for (const QString &path : dropped)
            urls << QUrl::fromLocalFile(path);
        urls << QUrl::fromLocalFile(m_root->filePath("nothing"));
        tree()->dropUrls(urls);
    };
    // Onto the second job: after it, in reverse order.
    tree()->setCurrentItem(second);
    // The outcome is that of placing each path directly after the second job in turn: a.pdf, then
    // b.pdf before it, then the folder before both. That gives folder, b.pdf, a.pdf at positions 2
    // to 4.
    drop();
    QStringList labels;
    for (int i = 0; i < tree()->jobsGroup()->childCount(); ++i)
        labels << tree()->jobsGroup()->child(i)->text(0);
    QCOMPARE(labels, (QStringList{"one.pdf", "two.pdf", "folder", "b.pdf", "a.pdf"}));
    QCOMPARE(static_cast<FixtureItem *>(tree()->jobsGroup()->child(2))->getPropertyText(QStringLiteral("FileOrFolder")),
             dropped.at(2));
    // Onto the root: appended in drop order.
    tree()->setCurrentItem(tree()->rootItem());
    drop();
    // Five jobs were there before, so the first path of this drop lands at position 5 and the
    // order of the list is kept this time.
    QCOMPARE(tree()->jobsGroup()->childCount(), 8);
    QCOMPARE(tree()->jobsGroup()->child(5)->text(0), QStringLiteral("a.pdf"));

    // Up, down and remove.
    tree()->setCurrentItem(second);
    // The moved item stays current, which lets the Down action below act on the same job. At
    // position 0 there is nothing above it, so Up must be off after the update.
    tree()->upAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(0), static_cast<QTreeWidgetItem *>(second));
    tree()->updateActionsEnabling();
    QVERIFY(!tree()->upAction()->isEnabled());
    tree()->downAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(1), static_cast<QTreeWidgetItem *>(second));
    tree()->setCurrentItem(first);
    tree()->removeAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->childCount(), 7);

    // Add file and Add folder through the application proxy's chooser:
    // cancelled changes nothing; a chosen file goes after the current job.
    window()->setWindowModified(false);
    QVERIFY(IPEAppProxy::m_pInstance);
    // The choosers below return this variable by reference, so the test changes the user's answer
    // by assigning to it. Left unassigned, it stands for a cancelled dialog.
    QString answer;
    QStringList captions;
    GuiLib::editorDispatchSeams().chooseFile = [&](QWidget *, const QString &caption, const QString &, const QString &) {
        captions << caption;
        return answer;
    };
    GuiLib::editorDispatchSeams().chooseFolder = [&](QWidget *, const QString &caption, const QString &) {
        captions << caption;
        return answer;
    };
    tree()->addFileAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->childCount(), 7);
    QVERIFY(!window()->isWindowModified());
    answer = m_root->writeFile("chosen.pdf", "c");
    // With the group current the chosen file becomes the first job and the current item. The
    // folder chosen next therefore goes right after it, to position 1.
    tree()->setCurrentItem(tree()->jobsGroup());
    tree()->addFileAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(0)->text(0), QStringLiteral("chosen.pdf"));
    QCOMPARE(tree()->currentItem(), tree()->jobsGroup()->child(0));
    QVERIFY(window()->isWindowModified());
    answer = m_root->makeFolder("chosen folder");
    tree()->addFolderAction()->trigger();
    QCOMPARE(tree()->jobsGroup()->child(1)->text(0), QStringLiteral("chosen folder"));
    // The captions list also holds the caption of the cancelled call, which is the first one.
    QCOMPARE(captions.first(), QStringLiteral("Choose File: File for job"));
    QCOMPARE(captions.last(), QStringLiteral("Choose Folder: Folder for job"));
    // The choosers capture local variables of this function, so they are removed before it
    // returns. cleanup does the same for a test that fails earlier.
    GuiLib::resetEditorDispatchSeams();
    TestSupport::saveScreenshot(fixture(), QStringLiteral("fixture-pane"));
}

// The rows spell out the rule: there is a usable job if the current item is an enabled job, or if
// exactly one job is enabled, whatever is current. Two enabled jobs with a connection group
// current are ambiguous and give false, and disabled jobs never count.
void tst_ScripterTesting::hasSelectedItem_data()
{
    QTest::addColumn<QString>("enabled"); // per job, "Y" or "N"
    QTest::addColumn<int>("current");     // job index, -1 the connections group
    QTest::addColumn<bool>("expected");
    QTest::newRow("only the second enabled, first current") << "NY" << 0 << true;
    QTest::newRow("both disabled") << "NN" << 0 << false;
    QTest::newRow("both enabled, connection current") << "YY" << -1 << false;
    QTest::newRow("both enabled, second current") << "YY" << 1 << true;
    QTest::newRow("one job, group current") << "Y" << -1 << true;
}

void tst_ScripterTesting::hasSelectedItem()
{
    QFETCH(QString, enabled);
    QFETCH(int, current);
    QFETCH(bool, expected);
    QList<FixtureItem *> jobs;
    // One job for each letter: "NY" makes j0.pdf disabled and j1.pdf enabled.
    for (QChar flag : enabled) {
        FixtureItem *job = addJob(m_root->writeFile(QStringLiteral("j%1.pdf").arg(jobs.size()), "x"));
        job->setProperty(QStringLiteral("Enabled"), flag == QLatin1Char('Y') ? QStringLiteral("Yes") : QStringLiteral("No"));
        jobs << job;
    }
    tree()->setCurrentItem(current < 0 ? static_cast<QTreeWidgetItem *>(tree()->connectionsGroup()) : jobs.at(current));
    // The arguments 3 and 1 follow the expected value of the row, while 2 and 7 must give false in
    // every row, even with an enabled job current.
    QCOMPARE(fixture()->hasSelectedItem(3), expected);
    QCOMPARE(fixture()->hasSelectedItem(1), expected);
    QVERIFY(!fixture()->hasSelectedItem(2));
    QVERIFY(!fixture()->hasSelectedItem(7));
}

// Builds one job ticket directly with createIJT, without an emulation flow, and checks how each
// job property reaches it.
void tst_ScripterTesting::jobTicket()
{
    TestSupport::LogCapture log;
    // The ticket copies its metadata files into the datasets folder, so the test's folders must
    // exist before createIJT is called.
    QVERIFY(fixture()->createTestFolder());
    const QString second = m_root->writeFile("meta/second.xml", "<a>1</a>");
    // The part between the two underscores at the start of the file name is the job's prefix, and
    // the ticket takes it as its family id: 0A1B2.
    FixtureItem *job = addJob(m_root->writeFile("in/_0A1B2_report.pdf", "pdf"));
    // The spaces around the parts are deliberate: " a / b " must come out as the location path
    // "/a/b".
    job->setProperty(QStringLiteral("HierarchyInfo"), QStringLiteral(" a / b "));
    job->setProperty(QStringLiteral("JobState"), QStringLiteral("Waiting"));
    job->setProperty(QStringLiteral("UserData"),
                     DVCore::XMLValueProcessor::generateXMLValue(QStringLiteral("userdatafieldsedit"),
                                                                 QList<DVCore::UniversalData>{{"Key", QString(), "Value"}}));
    // The first dataset names a file that does not exist. It must be reported as an error and left
    // out, without stopping the second one: afterwards the only tag is "Second" and only
    // second.xml is in the datasets folder.
    job->setProperty(QStringLiteral("MetadataDatasets"),
                     DVCore::XMLValueProcessor::generateXMLValue(
                         QStringLiteral("scriptermetadatafieldsedit"),
                         QList<DVCore::UniversalData>{{"First", "XML", m_root->filePath("meta/missing.xml")},
                                                      {"Second", "XML", second}}));
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("1")));
    DVCore::FlowObject folder = flow->createFromXml(QStringLiteral("<Object Id=\"4\"><Fields><Type>Folder</Type><Name>inFolder4</Name></Fields></Object>"));
    const QString active = m_root->filePath("in/_0A1B2_report.pdf");
    // The caller owns the returned ticket. The folder object supplies the element name and id that
    // appear in the ticket's single occurrence below.
    std::unique_ptr<DVCore::IJT> ticket(job->createIJT(active, QStringLiteral("Test Flow"), folder, fixture()->datasetsFolder()));
    QCOMPARE(ticket->getFamilyID(), QStringLiteral("0A1B2"));
    QCOMPARE(ticket->getFlowName(), QStringLiteral("Test Flow"));
    QCOMPARE(ticket->getActiveFileName(), active);
    QCOMPARE(ticket->getState(), DVCore::IJTStateProcessing);
    QCOMPARE(ticket->getLocationPath(), QStringLiteral("/a/b"));
    QCOMPARE(ticket->getJobState(), QStringLiteral("Waiting"));
    QCOMPARE(ticket->getPrivateData(QStringLiteral("Key")), QStringLiteral("Value"));
    QCOMPARE(ticket->getEmailList().size(), 1);
    QCOMPARE(ticket->getAllDatasetTags(), QStringList{QStringLiteral("Second")});
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Metadata backing file '%1' does not exist"),
                         m_root->filePath("meta/missing.xml")));
    const QList<DVCore::OccurrenceFullInfo> occurrences = ticket->getOccurenceList();
    QCOMPARE(occurrences.size(), 1);
    QCOMPARE(occurrences.first().Element, QStringLiteral("inFolder4"));
    QCOMPARE(occurrences.first().ElementId, QStringLiteral("4"));
    QVERIFY(QFileInfo::exists(ticket->getFileName(true)));
    QVERIFY(QFileInfo::exists(fixture()->datasetsFolder() + QStringLiteral("/second.xml")));
    // A connection gives an empty ticket that is not saved.
    std::unique_ptr<DVCore::IJT> empty(addConnection()->createIJT(active, QStringLiteral("F"), folder, QString()));
    QCOMPARE(empty->getFlowName(), QString());
}

void tst_ScripterTesting::prefixes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("prefix");
    // The number in the prefix is written in base 36 with five digits, 0 to 9 then A to Z. So 35
    // is the last one-digit value, 0000Z, and 36 carries over to 00010.
    QTest::newRow("first") << 1 << "_00001_a";
    QTest::newRow("35th") << 35 << "_0000Z_a";
    QTest::newRow("36th") << 36 << "_00010_a";
}

void tst_ScripterTesting::prefixes()
{
    QFETCH(int, count);
    QFETCH(QString, prefix);
    // Creating the emulation flow takes one prefix for each job it copies. The tree has no jobs
    // here, so the first call below gets number 1.
    QVERIFY(fixture()->createEmulationFlow());
    QString last;
    for (int i = 0; i < count; ++i)
        last = fixture()->generateFilePrefix(QStringLiteral("a"));
    QCOMPARE(last, prefix);
    // getPrefix returns the five digits without the underscores, for example 0000Z for _0000Z_a,
    // which are characters 1 to 5 of the expected text.
    QCOMPARE(DVCore::FileManager::getPrefix(last), prefix.mid(1, 5));
}

void tst_ScripterTesting::testFolderKeepsGlobalData()
{
    // A missing test folder becomes the system's temporary folder.
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_TESTFOLDERPATH, m_root->filePath("gone"));
    QVERIFY(fixture()->createTestFolder());
    // The replacement folder is written back to both places, the root item's property and the
    // stored setting, so later runs start from a folder that exists.
    QCOMPARE(tree()->rootItem()->getPropertyText(QStringLiteral("TestFolder")), QDir::tempPath());
    QCOMPARE(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_TESTFOLDERPATH).toString(), QDir::tempPath());

    const QString tests = m_root->makeFolder("own");
    tree()->rootItem()->setProperty(QStringLiteral("TestFolder"), tests);
    tree()->rootItem()->setProperty(
        QStringLiteral("GlobalData"),
        DVCore::XMLValueProcessor::generateXMLValue(QStringLiteral("globaldatafieldsedit"),
                                                    QList<DVCore::UniversalData>{{"Declared", "Scope", "fixture"}}));
    // A folder of the fixed name planted in the test folder is not used.
    const QString planted = tests + QStringLiteral("/FixtureTest%1").arg(window()->windowNumber(), 2, 10, QLatin1Char('0'));
    writeFile(planted + QStringLiteral("/UserGlobalData.xml"), "planted");
    QVERIFY(fixture()->createEmulationFlow());
    const QString folder = fixture()->fixtureFolder();
    // Each run has a private folder of its own, under a unique name.
    QCOMPARE(QFileInfo(folder).absolutePath(), tests);
    QVERIFY2(QFileInfo(folder).fileName().startsWith(QFileInfo(planted).fileName() + QLatin1Char('-')), qPrintable(folder));
    // Masks out the owner's rights and expects nothing to be left: group and others may neither
    // read, write nor enter the run's folder.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    // The planted file is still the only one there, so the run neither used nor emptied that
    // folder.
    QCOMPARE(namesIn(planted), QStringList{"UserGlobalData.xml"});
    QCOMPARE(namesIn(folder), (QStringList{"UserGlobalData.xml", "datasets", "flow", "tickets"}));
    UserGlobalData *store = m_core->entriesManager()->getUserGlobalData();
    QCOMPARE(store->getGlobalData(QStringLiteral("Scope"), QStringLiteral("Declared")), QStringLiteral("fixture"));
    // Plays the part of a script: one entry that the fixture declares is overwritten, and one that
    // it does not declare is added. After the next run the first must be back at "fixture" and the
    // second must still be "kept".
    store->setGlobalData(QStringLiteral("Scope"), QStringLiteral("Declared"), QStringLiteral("script"));
    store->setGlobalData(QStringLiteral("Scope"), QStringLiteral("Other"), QStringLiteral("kept"));
    // A leftover in the old run's tickets folder. The new run must start with an empty one, since
    // only the global data is carried over.
    writeFile(fixture()->ticketsFolder() + QStringLiteral("/stale.ijt"), "x");
    // The second run has a new folder, the last one goes, the global data
    // comes along; the declared entry returns to its fixture value.
    QVERIFY(fixture()->createEmulationFlow());
    QVERIFY(fixture()->fixtureFolder() != folder);
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(namesIn(fixture()->ticketsFolder()).isEmpty());
    // The store is asked for again after the new run was set up; the pointer from before is not
    // reused.
    store = m_core->entriesManager()->getUserGlobalData();
    QCOMPARE(store->getGlobalData(QStringLiteral("Scope"), QStringLiteral("Other")), QStringLiteral("kept"));
    QCOMPARE(store->getGlobalData(QStringLiteral("Scope"), QStringLiteral("Declared")), QStringLiteral("fixture"));
}

void tst_ScripterTesting::emulationFlow()
{
    TestSupport::LogCapture log;
    tree()->rootItem()->setProperty(QStringLiteral("FlowName"), QStringLiteral("Proofing"));
    FixtureItem *one = addJob(m_root->writeFile("one.pdf", "1"));
    one->setProperty(QStringLiteral("ConnectionName"), QStringLiteral("in one"));
    addJob(m_root->makeFolder("jobfolder"));
    // A job for which no path was chosen. It must add nothing to the flow, as the object list
    // shows, and must not lead to a failed copy, which the check on the log covers.
    FixtureItem *blank = new FixtureItem(window(), TestJob, tree()->jobsGroup()); // still its label
    FixtureItem *out = addConnection();
    tree()->setCurrentItem(one);
    QVERIFY(fixture()->createEmulationFlow());
    DVCore::Flow *flow = fixture()->emulationFlow();
    QCOMPARE(flow->getFlowName(), QStringLiteral("Proofing"));
    QCOMPARE(flow->getHeader().getField(QStringLiteral("Description")).getValue(), QStringLiteral("Flow for testing script package"));
    QStringList shape;
    for (const DVCore::FlowObject &object : flow->getFlowObjects())
        shape << object.getProperty(QStringLiteral("Id")) + QLatin1Char(':')
                + object.getField(QStringLiteral("Name")).getValue();
    // Ids are given in order: the script element is 1, then each job takes two, a folder and the
    // connection from it, and each outgoing connection takes two more. Job one has 2 and 3, the
    // job folder 4 and 5 with an empty connection name, and the outgoing folder and connection are
    // 6 and 7.
    QCOMPARE(shape, (QStringList{"1:Script Element", "2:inFolder2", "3:in one", "4:inFolder4", "5:",
                                 "6:outFolder6", "7:" + out->text(0)}));
    QCOMPARE(flow->getFlowObject("1").getField("ScriptPackage").getValue(), window()->packagePath());
    QCOMPARE(flow->getFlowObject("4").getField("Ypos").getValue(), QStringLiteral("60"));
    // The outgoing connection leads from the script element, 1, to its folder, 6.
    QCOMPARE(flow->getFlowObject("7").getField("Sourceobject").getValue(), QStringLiteral("1"));
    QCOMPARE(flow->getFlowObject("7").getField("Destobject").getValue(), QStringLiteral("6"));
    QVERIFY(QFileInfo::exists(fixture()->flowFolder() + QStringLiteral("/flow.xml")));
    // Each job is copied into its own input folder under a prefixed name, numbered in tree order
    // across all the jobs.
    QCOMPARE(namesIn(fixture()->fixtureFolder() + QStringLiteral("/inFolder2")), QStringList{"_00001_one.pdf"});
    QCOMPARE(namesIn(fixture()->fixtureFolder() + QStringLiteral("/inFolder4")), QStringList{"_00002_jobfolder"});
    QVERIFY(fixture()->getIJT(true));
    // With true the prefix is removed and the name is the original one; with false it is the name
    // of the copy on disk.
    QCOMPARE(fixture()->getCurrentIJTActiveFileName(true), QStringLiteral("one.pdf"));
    QCOMPARE(fixture()->getCurrentIJTActiveFileName(false), QStringLiteral("_00001_one.pdf"));
    // Two input folders and one output folder. Input folders come first, so other tests take
    // first() for the job's folder and last() for the output.
    QCOMPARE(fixture()->emulationFolders().size(), 3);
    QVERIFY(!log.contains(DVCore::SevError, QStringLiteral("Can't copy file '%1'")));
    Q_UNUSED(blank);
    // None selected among several enabled jobs: no current job.
    tree()->setCurrentItem(tree()->rootItem());
    // The root is current and more than one job is enabled, the ambiguous case of hasSelectedItem.
    // Building the flow still succeeds; only the current ticket asked for with true is missing.
    QVERIFY(fixture()->createEmulationFlow());
    QVERIFY(!fixture()->getIJT(true));
    QVERIFY(fixture()->getIJT(false));
}

void tst_ScripterTesting::jobInsideTheTestFolderIsRefused()
{
    TestSupport::LogCapture log;
    const QString tests = m_root->makeFolder("base/tests");
    tree()->rootItem()->setProperty(QStringLiteral("TestFolder"), tests);
    // The test folder's parent, reached through a link and a "..": the
    // check compares canonical paths.
    QVERIFY(QFile::link(m_root->filePath("base"), m_root->filePath("link")));
    // Resolves to the folder "base", which contains the test folder. The spelling hides that, so
    // comparing the path text would not find it. Copying such a folder into the test folder would
    // mean copying it into itself.
    const QString source = m_root->filePath("link/tests/..");
    addJob(source);
    // A sibling whose name only starts like the test folder is no parent.
    const QString sibling = m_root->makeFolder("base/tests-other");
    writeFile(sibling + QStringLiteral("/x.pdf"), "x");
    addJob(sibling);
    QVERIFY(fixture()->createEmulationFlow());
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Can't use folder '%1' as job"), source));
    QVERIFY(!log.contains(DVCore::SevError, QStringLiteral("Can't use folder '%1' as job"), sibling));
    // The refused job still uses up its number and its flow ids. The sibling is therefore the
    // second job, with prefix 00002 in inFolder4 rather than 00001 in inFolder2.
    QCOMPARE(namesIn(fixture()->fixtureFolder() + QStringLiteral("/inFolder4")), QStringList{"_00002_tests-other"});
}

void tst_ScripterTesting::folderJobKeepsItsName()
{
    // A folder chosen as a job is labelled without its suffix; its copy,
    // the job the script sees, keeps the folder's own name.
    const QString source = m_root->makeFolder("a/Proofs.old");
    writeFile(source + QStringLiteral("/page.pdf"), "p");
    auto *job = new FixtureItem(window(), TestJob, tree()->jobsGroup());
    // Set through the IProperty and not with addJob, because only this way the label loses its
    // suffix and differs from the folder's name.
    GuiLib::IProperty::findProperty(job->propertyCollection(), QStringLiteral("FileOrFolder"))->setValue(source, false, false);
    QCOMPARE(job->text(0), QStringLiteral("Proofs"));
    tree()->setCurrentItem(job);
    QVERIFY(fixture()->createEmulationFlow());
    QCOMPARE(namesIn(fixture()->emulationFolders().first()), QStringList{"_00001_Proofs.old"});
    QCOMPARE(fixture()->getCurrentIJTActiveFileName(true), QStringLiteral("Proofs.old"));
}

// For each kind of fixture object there is one complete object and one that lacks a single
// required field. The kind names are spelled as the code looks them up, so they must not be
// corrected here alone.
void tst_ScripterTesting::fixtureChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("drop");
    QTest::addColumn<bool>("valid");
    QTest::newRow("job") << "IncommingJobs" << "" << true;
    QTest::newRow("job without private data") << "IncommingJobs" << "UserData" << false;
    QTest::newRow("connection") << "OutGoingConnections" << "" << true;
    QTest::newRow("connection without hold files") << "OutGoingConnections" << "HoldFiles" << false;
    QTest::newRow("settings") << "BasicTestProperties" << "" << true;
    QTest::newRow("settings without flow name") << "BasicTestProperties" << "FlowName" << false;
}

void tst_ScripterTesting::fixtureChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, drop);
    QFETCH(bool, valid);
    std::unique_ptr<DVCore::FlowObject> object(FixtureItem::createFlowObject(kind));
    QVERIFY(object);
    // Each kind has one field whose editor is hidden beforehand. The validity checks also change
    // the object they look at: a valid one comes back with this editor set to "inline".
    const QString enabled = kind == QLatin1String("BasicTestProperties") ? QStringLiteral("FlowName") : QStringLiteral("Enabled");
    object->getField(enabled).setProperty(QStringLiteral("Editor"), QStringLiteral("hide"));
    // An empty entry in the drop column means that the object stays complete.
    if (!drop.isEmpty())
        object->removeField(drop);
    bool result = false;
    if (kind == QLatin1String("IncommingJobs"))
        result = Fixture::isIncommingJobsValid(object.get());
    else if (kind == QLatin1String("OutGoingConnections"))
        result = Fixture::isOutGoingConnectionsValid(object.get());
    else
        result = Fixture::isBasicTestPropertiesValid(object.get());
    QCOMPARE(result, valid);
    if (valid)
        QCOMPARE(object->getField(enabled).getProperty(QStringLiteral("Editor")), QStringLiteral("inline"));
    // A null object is answered with false, so callers may pass a failed lookup on.
    QVERIFY(!Fixture::isIncommingJobsValid(nullptr));
}

void tst_ScripterTesting::fixtureFileRoundTrip()
{
    tree()->rootItem()->setProperty(QStringLiteral("FlowName"), QStringLiteral("Flow A"));
    FixtureItem *a = addJob(m_root->writeFile("a.pdf", "a"));
    addJob(m_root->writeFile("b.pdf", "b"));
    a->setProperty(QStringLiteral("JobState"), QStringLiteral("first"));
    addConnection()->setProperty(QStringLiteral("ConnectionName"), QStringLiteral("Out"));
    const QString path = m_root->filePath("Demo.sfixture");
    QVERIFY(fixture()->saveInPackage(path));
    // Lists the archive with the external unzip program, which must be installed where the tests
    // run. The option -Z1 prints only the entry names, one to a line. The document takes its name
    // from the archive: Demo.sfixture holds Demo.xml.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"Demo.xml", "manifest.xml"}));
    // The document: ids 1 to 4, settings, jobs, connection; an empty
    // element name gives the flow name "Test Flow".
    const QString document = m_root->filePath("Demo.xml");
    QVERIFY(fixture()->createFixtureFile(document));
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::open(document));
    QVERIFY(flow);
    QCOMPARE(flow->getFlowName(), QStringLiteral("Test Flow"));
    QStringList ids;
    for (const DVCore::FlowObject &object : flow->getFlowObjects())
        ids << object.getProperty(QStringLiteral("Id")) + object.getField(QStringLiteral("Type")).getValue();
    // Id and type are joined to one text for each object, which checks numbering, order and kind
    // together: the settings first, then the jobs in tree order, then the connections.
    QCOMPARE(ids, (QStringList{"1BasicTestProperties", "2IncommingJobs", "3IncommingJobs", "4OutGoingConnections"}));

    // Another window reads it back in order.
    ScripterWindow *other = m_core->packageProcessor()->createNewWindow();
    QVERIFY(other->fixture()->openFromPackage(path));
    FixtureTree *read = other->fixture()->tree();
    QCOMPARE(read->jobsGroup()->childCount(), 2);
    QCOMPARE(read->jobsGroup()->child(0)->text(0), QStringLiteral("a.pdf"));
    QCOMPARE(static_cast<FixtureItem *>(read->jobsGroup()->child(0))->getPropertyText(QStringLiteral("JobState")),
             QStringLiteral("first"));
    QCOMPARE(read->jobsGroup()->child(1)->text(0), QStringLiteral("b.pdf"));
    QCOMPARE(read->connectionsGroup()->child(0)->text(0), QStringLiteral("Out"));
    QCOMPARE(read->rootItem()->getPropertyText(QStringLiteral("FlowName")), QStringLiteral("Flow A"));

    // A second save replaces the file as a whole.
    a->setProperty(QStringLiteral("JobState"), QStringLiteral("second"));
    QVERIFY(fixture()->saveInPackage(path));
    ScripterWindow *third = m_core->packageProcessor()->createNewWindow();
    QVERIFY(third->fixture()->openFromPackage(path));
    QCOMPARE(static_cast<FixtureItem *>(third->fixture()->tree()->jobsGroup()->child(0))
                 ->getPropertyText(QStringLiteral("JobState")),
             QStringLiteral("second"));
}

void tst_ScripterTesting::fixtureManifestMustStayInside()
{
    TestSupport::LogCapture log;
    const QString folder = m_root->makeFolder("evil");
    // The named document lies outside the folder that the archive is unpacked to. Opening must
    // fail and leave the fixture without jobs.
    writeFile(folder + QStringLiteral("/manifest.xml"),
              "<Manifest><ScriptFixtureFile>../outside.xml</ScriptFixtureFile></Manifest>");
    const QString archive = m_root->filePath("Evil.sfixture");
    QVERIFY(PackageProcessor::createPackage(archive, {folder + QStringLiteral("/manifest.xml")}, false));
    QVERIFY(!fixture()->openFromPackage(archive));
    QCOMPARE(tree()->jobsGroup()->childCount(), 0);
    // A manifest naming a document the archive lacks does not open either.
    writeFile(folder + QStringLiteral("/manifest.xml"),
              "<Manifest><ScriptFixtureFile>Missing.xml</ScriptFixtureFile></Manifest>");
    const QString missing = m_root->filePath("Missing.sfixture");
    QVERIFY(PackageProcessor::createPackage(missing, {folder + QStringLiteral("/manifest.xml")}, false));
    QVERIFY(!fixture()->openFromPackage(missing));
}

void tst_ScripterTesting::availableJobs()
{
    IPEAppProxy *proxy = IPEAppProxy::m_pInstance;
    QVERIFY(proxy);
    QString flowId;
    QMultiMap<QString, QString> jobs;
    // Before any emulation flow exists there are no jobs, but the flow id is filled in all the
    // same.
    QVERIFY(proxy->getAvailableJobs(flowId, jobs).isEmpty());
    QCOMPARE(flowId, QStringLiteral("1"));
    QVERIFY(proxy->getPropertySetsPath().isEmpty());

    FixtureItem *job = addJob(m_root->writeFile("sample.pdf", "s"));
    tree()->setCurrentItem(job);
    QVERIFY(fixture()->createEmulationFlow());
    // A file without a prefix in the input folder is not a job, so only the copied sample may be
    // found below.
    writeFile(fixture()->emulationFolders().first() + QStringLiteral("/plain.pdf"), "no prefix");
    // The proxy answers for the active window, and activation arrives through the event loop,
    // hence the repeated check before the jobs are asked for.
    window()->activateWindow();
    QApplication::setActiveWindow(window());
    QTRY_VERIFY(m_core->wsActiveWindow() == window());
    const QFileInfoList found = proxy->getAvailableJobs(flowId, jobs);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().fileName(), QStringLiteral("_00001_sample.pdf"));
    // The map goes from a job's full path to the id and name of the script element, joined by
    // "-/-".
    QCOMPARE(jobs.value(found.first().absoluteFilePath()), QStringLiteral("1-/-Script Element"));
    QCOMPARE(flowId, QStringLiteral("1"));
}

void tst_ScripterTesting::entryPointMenu()
{
    ScripterActions *actions = window()->actions();
    EntryPointsCombo *combo = actions->entryPointCombo();
    // The rows are used as fixed positions below: 0 is the script expression, 1 jobArrived, 2
    // timerFired, and 10 the last one. A new entry in the middle would shift those checks.
    QCOMPARE(combo->entryCount(), 11);
    QCOMPARE(combo->itemText(0), QStringLiteral("script expression"));
    QCOMPARE(combo->itemText(1), QStringLiteral("jobArrived"));
    QCOMPARE(combo->itemText(2), QStringLiteral("timerFired"));
    QCOMPARE(combo->entryAt(1)->action()->text(), QStringLiteral("&jobArrived"));
    int separators = 0;
    for (QAction *action : actions->testMenu()->actions())
        separators += action->isSeparator() ? 1 : 0;
    QCOMPARE(separators, 5);
    QCOMPARE(actions->toolBars().size(), 4);
    // The four bars share one object name, and QMainWindow identifies tool bars by object name
    // when it saves and restores a layout. This is why the restored layout is checked further
    // down.
    for (QToolBar *bar : actions->toolBars())
        QCOMPARE(bar->objectName(), QStringLiteral("FileToolset"));
    QStringList menus;
    for (QAction *menu : window()->menuBar()->actions())
        menus << menu->text();
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&View", "&Search", "&Test", "&Window", "&Help"}));
    QMenu *view = window()->menuBar()->findChild<QMenu *>(QStringLiteral("ViewMenu"));
    QCOMPARE(view->actions().last(), window()->messagesDock()->toggleViewAction());

    // The first name is in capitals on purpose: entry points are found whatever the case of the
    // function name, so this one counts as jobArrived once a job is there.
    prepareJavaScriptTest(QStringLiteral("function JOBARRIVED(s, job) { }\nfunction timerFired(s) { }\n"));
    // Updates the entries at once instead of after the typing pause, so that the states can be
    // checked on the next lines. The program has no function for row 3, so that entry stays off.
    combo->updateAvailability(true);
    // timerFired needs no job; jobArrived does.
    QVERIFY(combo->entryAt(2)->action()->isEnabled());
    QVERIFY(!combo->entryAt(1)->action()->isEnabled());
    QVERIFY(!combo->entryAt(3)->action()->isEnabled());
    FixtureItem *job = addJob(m_root->writeFile("job.pdf", "j"));
    tree()->setCurrentItem(job);
    combo->updateAvailability(true);
    QVERIFY(combo->entryAt(1)->action()->isEnabled());
    QVERIFY(combo->entryAt(0)->action()->isEnabled());
    // isConnectionPropertyValid needs a connection, whatever the jobs.
    QVERIFY(!combo->entryAt(6)->action()->isEnabled());

    // Typing does not update at once; the update follows after a pause.
    combo->setUpdateInterval(100);
    window()->javaScriptEditor()->setText(QStringLiteral("function cleanupAfterAbort(e) { }\n"));
    QVERIFY(combo->entryAt(2)->action()->isEnabled());
    QTRY_VERIFY(!combo->entryAt(2)->action()->isEnabled());
    QVERIFY(combo->entryAt(10)->action()->isEnabled());

    // With the VBScript tab in front nothing can be invoked.
    window()->declaration()->setIncluded(QStringLiteral("IncludeVBScript"), true);
    window()->setScriptTabEnabled();
    window()->editorTabs()->setCurrentIndex(1);
    combo->updateAvailability(true);
    for (int row = 0; row < combo->entryCount(); ++row)
        QVERIFY(!combo->entryAt(row)->action()->isEnabled());
    QVERIFY(!actions->invokeAction()->isEnabled());
    // An AppleScript handler in any case makes its entry available.
    window()->declaration()->setIncluded(QStringLiteral("IncludeAppleScript"), true);
    window()->setScriptTabEnabled();
    window()->editorTabs()->setCurrentIndex(2);
    window()->appleScriptEditor()->editor()->setPlainText(QStringLiteral("on jobarrived(s, j)\nend jobarrived\n"));
    combo->updateAvailability(true);
    QVERIFY(combo->entryAt(1)->action()->isEnabled());
    // The Invoke action follows the entry chosen in the box, so an available one has to be chosen
    // before it is checked.
    combo->setCurrentIndex(1);
    QVERIFY(actions->invokeAction()->isEnabled());

    // Hiding the fixture pane turns the Test tool bar off.
    window()->viewDeclarFixture();
    QVERIFY(!actions->toolBars().at(3)->isEnabled());
    QVERIFY(!combo->entryAt(1)->action()->isEnabled());

    // A restored layout keeps all four tool bars.
    window()->viewDeclarFixture();
    const QByteArray state = window()->saveState();
    QVERIFY(window()->restoreState(state));
    for (QToolBar *bar : actions->toolBars())
        QVERIFY(bar->isVisibleTo(window()));

    // popup returns at once, whereas exec would block until the menu closes. The short wait lets
    // the menu be painted before the screenshots are taken.
    actions->testMenu()->popup(window()->mapToGlobal(QPoint(40, 40)));
    QTest::qWait(50);
    window()->resize(1100, 750);
    TestSupport::saveScreenshot(window(), QStringLiteral("window-with-fixture-pane"));
    TestSupport::saveScreenshot(actions->testMenu(), QStringLiteral("test-menu"));
    actions->testMenu()->hide();
}

void tst_ScripterTesting::propertyTestDialog()
{
    // The dialog remembers its last value under a key for each kind of test. Stored before the
    // dialog is built, "second" must be selected although it is not the first choice.
    ScripterConfiguration::setValue(EntryPointDialog::settingsKey(TestIsPropertyValid), QStringLiteral("second"));
    EntryPointDialog dialog({QStringLiteral("first"), QStringLiteral("second")}, TestIsPropertyValid, window());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter property name "));
    QCOMPARE(dialog.valueBox()->currentText(), QStringLiteral("second"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    TestSupport::saveScreenshot(&dialog, QStringLiteral("property-test-dialog"));
    dialog.valueBox()->setCurrentIndex(0);
    // Accepting with OK also writes the selected value back, so the settings now hold "first" in
    // place of "second".
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getPropertyValue(), QStringLiteral("first"));
    QCOMPARE(ScripterConfiguration::getValue(EntryPointDialog::settingsKey(TestIsPropertyValid)).toString(),
             QStringLiteral("first"));
    EntryPointDialog startup({QStringLiteral("true"), QStringLiteral("false")}, TestFindApplicationPath, window());
    QCOMPARE(startup.valueBox()->count(), 2);
    QCOMPARE(EntryPointDialog::settingsKey(TestFindApplicationPath), QStringLiteral("General/FindApplicationPathStartupProp"));
}

void tst_ScripterTesting::jobArrivedEndToEnd()
{
    TestSupport::LogCapture log;
    prepareJavaScriptTest(QString::fromLatin1(kSendingJob));
    FixtureItem *job = addJob(m_root->writeFile("in/report.pdf", "report"));
    addConnection();
    tree()->setCurrentItem(job);
    // Created before the run starts so that it sees both changes of the Abort action, on at the
    // start and off at the end. The count of two below also proves that it does not flicker in
    // between.
    QSignalSpy enabled(window()->actions()->abortAction(), &QAction::enabledChanged);
    window()->actions()->entryPointCombo()->entryAt(1)->action()->trigger();
    // The script is short, so the thread may already be done here; its logged message then serves
    // as proof that it ran. The window's own state is still that of a running test, because it
    // changes back only at a later poll.
    QVERIFY(m_core->entryPointsRunner()->isTestRunning() || log.contains(QStringLiteral("Script evaluation message: %1")));
    QVERIFY(!window()->declaration()->isEnabled());
    QVERIFY(window()->isTestPolling());
    QVERIFY(waitForTestEnd());
    // The window comes back within one poll of the thread's end.
    // The window comes back at its next poll.
    QTRY_VERIFY_WITH_TIMEOUT(window()->declaration()->isEnabled(), 1000);
    QVERIFY(!window()->isTestPolling());
    QVERIFY(!window()->actions()->abortAction()->isEnabled());
    QCOMPARE(enabled.count(), 2);
    const QString out = fixture()->emulationFolders().last();
    // Prints the captured log if nothing was sent, since the bare comparison below would not tell
    // why.
    if (namesIn(out).isEmpty())
        qWarning().noquote() << log.dump();
    // The script sent the job on, so its copy is in the output folder under the prefixed name and
    // the input folder is empty.
    QCOMPARE(namesIn(out), QStringList{"_00001_report.pdf"});
    QVERIFY(namesIn(fixture()->emulationFolders().first()).isEmpty());
    // The message arguments are joined with a comma in the captured log, so the text and the
    // language appear as one string.
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Starting evaluating script: %11 (%12)"),
                         QStringLiteral("Start jobArrived entry point with the test fixture,JavaScript")));
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Script evaluation message: %1"),
                         QStringLiteral("End jobArrived entry point with the test fixture")));
    const DVCore::LogMessage start = log.find(QStringLiteral("Starting evaluating script: %11 (%12)"));
    QCOMPARE(start.flow, QStringLiteral("Test Flow"));
    QCOMPARE(start.element, QStringLiteral("Script Element"));
    QCOMPARE(start.file, QStringLiteral("_00001_report.pdf"));
    // The messages reach the pane's database.
    QVERIFY(window()->messagePane());
    // Messages reach the pane later than the captured log, so the table is searched repeatedly,
    // cell by cell, until the text appears.
    QTRY_VERIFY_WITH_TIMEOUT(paneShows(window(), [](const QString &cell) {
        return cell.contains(QStringLiteral("End jobArrived entry point with the test fixture"));
    }), 10000);
    // A second run keeps the global data file.
    QVERIFY(QFileInfo::exists(fixture()->fixtureFolder() + QStringLiteral("/UserGlobalData.xml")));
    // Set between two runs. The second run builds a new fixture folder, and the value must come
    // along with the global data.
    m_core->entriesManager()->getUserGlobalData()->setGlobalData(QStringLiteral("S"), QStringLiteral("T"), QStringLiteral("V"));
    window()->actions()->entryPointCombo()->entryAt(1)->action()->trigger();
    QVERIFY(waitForTestEnd());
    QCOMPARE(m_core->entriesManager()->getUserGlobalData()->getGlobalData(QStringLiteral("S"), QStringLiteral("T")),
             QStringLiteral("V"));
}

void tst_ScripterTesting::testRunKeepsTheSaveQuestion()
{
    // A new window: text typed, a test job added, Test > jobArrived run to
    // its end. The run saved the package into the temporary folder only:
    // closing still asks.
    TestSupport::LogCapture log;
    prepareJavaScriptTest(QString::fromLatin1(kSendingJob));
    window()->scriptChangedHandler();
    // Text put in by the program does not mark the window as modified; the keys typed below do.
    QVERIFY(!window()->isWindowModified());
    QPlainTextEdit *edit = window()->javaScriptEditor()->textEdit();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClicks(edit, " // mine");
    QVERIFY(window()->isWindowModified());
    FixtureItem *job = addJob(m_root->writeFile("in/typed.pdf", "typed"));
    tree()->setCurrentItem(job);
    QVERIFY(window()->isNew());
    // The run has to save the package so that the script host can load it. That save must neither
    // give the window a file of its own nor clear its modified mark, which the two checks after
    // the run confirm.
    window()->actions()->entryPointCombo()->entryAt(1)->action()->trigger();
    QVERIFY(waitForTestEnd());
    QTRY_VERIFY_WITH_TIMEOUT(window()->declaration()->isEnabled(), 5000);
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Script evaluation message: %1"),
                         QStringLiteral("End jobArrived entry point with the test fixture")));
    QVERIFY(window()->isNew());
    QVERIFY(window()->isWindowModified());
    TestSupport::saveScreenshot(window(), QStringLiteral("after-test-run"));
    // A package that was never named is shown under the default name with the window's number, so
    // the question is expected with that name.
    QString name = window()->declaration()->packageName();
    if (name.isEmpty())
        name = QStringLiteral("WendroScript%1").arg(window()->windowNumber());
    {
        // Answers the question with Cancel, which makes close return false and keeps the window
        // open. The block ends the answerer's life before the rest of the test.
        BoxAnswerer answers(QMessageBox::Cancel);
        QVERIFY(!window()->close());
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Save changes to %1.sscript ?").arg(name)});
    }
    QVERIFY(window()->isVisible());

    // Once the user saved it, a run saves the user's file: nothing is left
    // to ask.
    const QString saved = m_root->filePath("Mine.sscript");
    // The chooser refers to a local variable, so it is set only for this one save and removed
    // right after it.
    PackageProcessor::setSaveFileChooser([&](QWidget *, const QString &, const QString &, const QString &) { return saved; });
    QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveNormal));
    PackageProcessor::setSaveFileChooser({});
    // A new change is needed, since the save has just cleared the modified mark.
    QTest::keyClicks(edit, " // more");
    QVERIFY(window()->isWindowModified());
    window()->actions()->entryPointCombo()->entryAt(1)->action()->trigger();
    QVERIFY(waitForTestEnd());
    QVERIFY(!window()->isWindowModified());
    QVERIFY(QFileInfo(saved).size() > 0);
}

void tst_ScripterTesting::greyedEntriesSayWhy()
{
    // The fixture pane starts hidden: the greyed jobArrived says what it
    // needs and where the pane is.
    window()->editorTabs()->setCurrentIndex(0);
    window()->javaScriptEditor()->setText(QString::fromLatin1(kSendingJob));
    EntryPointsCombo *combo = window()->actions()->entryPointCombo();
    combo->updateAvailability(true);
    QAction *jobArrived = combo->entryAt(1)->action();
    QVERIFY(!window()->fixtureDock()->isVisibleTo(window()));
    QVERIFY(!jobArrived->isEnabled());
    QVERIFY2(jobArrived->toolTip().contains(QStringLiteral("Needs a test job")), qPrintable(jobArrived->toolTip()));
    QVERIFY(jobArrived->toolTip().contains(QStringLiteral("Fixture pane")));
    QCOMPARE(jobArrived->statusTip(), jobArrived->toolTip());
    QVERIFY(window()->actions()->testMenu()->toolTipsVisible());
    QVERIFY(!combo->entryAt(2)->action()->isEnabled());
    // The reason depends on what is lacking: this program has no timerFired at all, while
    // jobArrived exists and lacks only its job.
    QCOMPARE(combo->entryAt(2)->action()->toolTip(), QStringLiteral("The program in front has no function timerFired"));
    // Shown and given a job, it is available with its own tool tip again.
    window()->viewDeclarFixture();
    QVERIFY(window()->fixtureDock()->isVisibleTo(window()));
    tree()->setCurrentItem(addJob(m_root->writeFile("j.pdf", "j")));
    combo->updateAvailability(true);
    QVERIFY(jobArrived->isEnabled());
    QCOMPARE(jobArrived->toolTip(), combo->entryAt(1)->toolTip());
    QVERIFY(jobArrived->statusTip().isEmpty());
    // Hidden again: every entry says the pane must be shown.
    window()->fixtureDock()->toggleViewAction()->trigger();
    QVERIFY(!jobArrived->isEnabled());
    QVERIFY2(jobArrived->toolTip().startsWith(QStringLiteral("Tests run with the Fixture pane shown")),
             qPrintable(jobArrived->toolTip()));
}

void tst_ScripterTesting::scriptExpressionResults_data()
{
    // The shown text has the form "value [type: T]". An empty text is shown as null but keeps its
    // type QString, undefined and null give the same result, and the items of a list are joined
    // with commas.
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("shown");
    QTest::newRow("text") << "'abc'" << "abc [type: QString]";
    QTest::newRow("empty text") << "''" << "null [type: QString]";
    QTest::newRow("undefined") << "undefined" << "null [type: undefined]";
    QTest::newRow("null") << "null" << "null [type: undefined]";
    QTest::newRow("flag") << "1 < 2" << "true [type: bool]";
    QTest::newRow("list") << "['a', 'b']" << "a,b [type: QVariantList]";
}

void tst_ScripterTesting::scriptExpressionResults()
{
    QFETCH(QString, expression);
    QFETCH(QString, shown);
    TestSupport::LogCapture log;
    // The expression is the whole program; there is no function around it.
    prepareJavaScriptTest(expression);
    tree()->setCurrentItem(addJob(m_root->writeFile("e.pdf", "e")));
    m_core->entryPointsRunner()->runTest(TestScriptExpression, window());
    QVERIFY(waitForTestEnd());
    // The result can be logged slightly after the runner reports the end, so it is waited for
    // before its text is read.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Script evaluation result: %1")), 5000);
    QCOMPARE(log.find(QStringLiteral("Script evaluation result: %1")).argument, shown);
}

void tst_ScripterTesting::noCurrentJob()
{
    TestSupport::LogCapture log;
    prepareJavaScriptTest(QString::fromLatin1(kSendingJob));
    // Three enabled jobs with the root current are the ambiguous case, so the run must stop before
    // the thread starts and leave the window usable and without polling.
    for (const char *name : {"a.pdf", "b.pdf", "c.pdf"})
        addJob(m_root->writeFile(QString::fromLatin1(name), "x"));
    tree()->setCurrentItem(tree()->rootItem());
    m_core->entryPointsRunner()->runTest(TestJobArrived, window());
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("No file or folder selected to serve as current job")));
    QVERIFY(!m_core->entryPointsRunner()->isTestRunning());
    QVERIFY(window()->declaration()->isEnabled());
    QVERIFY(!window()->isTestPolling());
    // The script expression on another language is refused before a build.
    log.clear();
    window()->declaration()->setIncluded(QStringLiteral("IncludeAppleScript"), true);
    window()->setScriptTabEnabled();
    window()->editorTabs()->setCurrentIndex(2);
    m_core->entryPointsRunner()->runTest(TestScriptExpression, window());
    QVERIFY(log.contains(DVCore::SevError, QStringLiteral("Can't evaluate script %1"), QStringLiteral("AppleScript")));
    // A VBScript program never goes to the AppleScript runner.
    window()->declaration()->setIncluded(QStringLiteral("IncludeVBScript"), true);
    window()->setScriptTabEnabled();
    window()->editorTabs()->setCurrentIndex(1);
    m_core->entryPointsRunner()->runTest(TestTimerFired, window());
    QVERIFY(log.contains(DVCore::SevWarning, QStringLiteral("This entry point is currently not supported (%1)"),
                         QStringLiteral("VBScript")));
    QVERIFY(!m_core->entryPointsRunner()->isTestRunning());
}

void tst_ScripterTesting::javaScriptAbort()
{
    TestSupport::LogCapture log;
    prepareJavaScriptTest(QString::fromLatin1(kEndless));
    FixtureItem *job = addJob(m_root->writeFile("loop.pdf", "x"));
    tree()->setCurrentItem(job);
    EntryPointsRunner *runner = m_core->entryPointsRunner();
    // The script never returns, so the checks that it is running do not depend on timing.
    runner->runTest(TestJobArrived, window());
    QVERIFY(runner->isTestRunning());
    QVERIFY(window()->actions()->abortAction()->isEnabled());
    // A second invoke while it runs starts nothing.
    QTest::qWait(100);
    // During a run the entry may be greyed, and triggering a disabled action does nothing.
    // Enabling it by force makes the request reach the runner, which has to refuse it with a
    // warning and go on with the first test.
    window()->actions()->entryPointCombo()->entryAt(2)->action()->setEnabled(true);
    window()->actions()->entryPointCombo()->entryAt(2)->action()->trigger();
    QVERIFY(log.contains(DVCore::SevWarning, QStringLiteral("'%1' is in progress now"),
                         QFileInfo(window()->packagePath()).fileName()));
    QVERIFY(runner->isTestRunning());
    window()->actions()->abortAction()->trigger();
    QVERIFY(waitForTestEnd(10000));
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Test was aborted by the user")));
    const DVCore::LogMessage aborted = log.find(QStringLiteral("Test was aborted by the user"));
    // The message names the copied job file with its prefix, not the original loop.pdf.
    QCOMPARE(aborted.file, QStringLiteral("_00001_loop.pdf"));
    QTRY_VERIFY_WITH_TIMEOUT(window()->declaration()->isEnabled(), 1000);
    // The thread freed the test's environment and can run the next test.
    runner->runTest(TestTimerFired, window());
    QVERIFY(runner->isTestRunning());
    // Aborting right away, before the entry point may have started, ends
    // it too.
    runner->abortTest();
    QVERIFY(waitForTestEnd(10000));
}

void tst_ScripterTesting::scriptExpressionAbort()
{
    // The script body evaluated as a script expression that never ends.
    TestSupport::LogCapture log;
    prepareJavaScriptTest(QStringLiteral("while (true) { }"));
    FixtureItem *job = addJob(m_root->writeFile("expression.pdf", "x"));
    tree()->setCurrentItem(job);
    EntryPointsRunner *runner = m_core->entryPointsRunner();
    runner->runTest(TestScriptExpression, window());
    QVERIFY(runner->isTestRunning());
    // Gives the evaluation time to enter its loop. That it still runs afterwards shows that the
    // abort, and nothing else, ends it.
    QTest::qWait(300);
    QVERIFY(runner->isTestRunning());
    window()->actions()->abortAction()->trigger();
    QVERIFY(waitForTestEnd(10000));
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Test was aborted by the user")));
    QTRY_VERIFY_WITH_TIMEOUT(window()->declaration()->isEnabled(), 1000);
}

void tst_ScripterTesting::appleScriptAbort()
{
    TestSupport::LogCapture log;
    window()->declaration()->setIncluded(QStringLiteral("IncludeAppleScript"), true);
    window()->setScriptTabEnabled();
    window()->editorTabs()->setCurrentIndex(2);
    // The program text is for the fake script program, which takes the place of the real one in
    // these tests; the run goes on until it is aborted.
    window()->appleScriptEditor()->editor()->setPlainText(QStringLiteral("on jobarrived\nhang\nend\n"));
    window()->viewDeclarFixture();
    FixtureItem *job = addJob(m_root->writeFile("apple.pdf", "x"));
    tree()->setCurrentItem(job);
    EntryPointsRunner *runner = m_core->entryPointsRunner();
    runner->runTest(TestJobArrived, window());
    QVERIFY(runner->isTestRunning());
    // Waits until the script program really exists as a child process, so that the abort has to
    // end a running program. After the abort the process must disappear too, not only the runner's
    // state.
    QTRY_VERIFY_WITH_TIMEOUT(!childProcesses(QStringLiteral("fakeosascript")).isEmpty(), 10000);
    window()->actions()->abortAction()->trigger();
    QVERIFY(waitForTestEnd(10000));
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Test was aborted by the user")));
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses(QStringLiteral("fakeosascript")).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(window()->declaration()->isEnabled(), 1000);
}

void tst_ScripterTesting::libraryRequests()
{
    TestSupport::LogCapture log;
    Declaration *declaration = window()->declaration();
    // Adds a property to the script's declaration. The new item becomes current, and its label is
    // the tag that the library requests below are made with.
    declaration->tree()->setCurrentItem(declaration->elementRoot());
    declaration->tree()->actionAdd()->trigger();
    const QString tag = declaration->tree()->currentItem()->text(0);
    prepareJavaScriptTest(QStringLiteral("function getLibraryForProperty(s : Wendro, tag : String)\n"
                                         "{ return ['a-' + tag, 'b']; }\n") + QString::fromLatin1(kEndless));
    // The fixture's select-from-library editors ask the runner.
    FixtureItem *root = tree()->rootItem();
    // The call returns the script's own answer directly. The script puts the tag it was given into
    // the first entry, which proves that the tag was passed through.
    QCOMPARE(root->getPluginData(QString(), tag, QString()), (QStringList{"a-" + tag, "b"}));
    // And so do the declaration's.
    auto *property = static_cast<DeclarationItem *>(declaration->tree()->currentItem());
    QCOMPARE(property->getPluginData(QString(), QStringLiteral("x"), QString()), (QStringList{"a-x", "b"}));
    // Test 7 through the dialog's stand-in: the result is logged.
    QStringList offered;
    // Takes the place of the dialog, noting the choices offered and taking the first. It refers to
    // a local variable, so it must not outlive this function: it is replaced below, and cleanup
    // removes the last one.
    EntryPointsRunner::setValueChooser([&offered](const QStringList &choices, ScriptTest, ScripterWindow *) {
        offered = choices;
        return choices.value(0);
    });
    m_core->entryPointsRunner()->runTest(TestGetLibraryForProperty, window());
    QVERIFY(waitForTestEnd());
    QVERIFY(offered.contains(tag));
    // The list that the script returns is logged with its items joined by semicolons, so the first
    // tag gives "a-tag;b".
    QVERIFY(log.contains(DVCore::SevInfo, QStringLiteral("Script evaluation result: %1"),
                         QStringLiteral("a-%1;b").arg(offered.value(0))));
    // While a test runs, a request is refused: the test's data stays.
    FixtureItem *job = addJob(m_root->writeFile("busy.pdf", "x"));
    tree()->setCurrentItem(job);
    // jobArrived comes from the endless program, so the runner is surely busy when the other
    // window asks for a library. The answer is then an empty list and a warning, not a wait.
    m_core->entryPointsRunner()->runTest(TestJobArrived, window());
    QVERIFY(m_core->entryPointsRunner()->isTestRunning());
    ScripterWindow *other = m_core->packageProcessor()->createNewWindow();
    QVERIFY(m_core->entryPointsRunner()->getLibraryForProperty(tag, other).isEmpty());
    QVERIFY(log.contains(DVCore::SevWarning,
                         QStringLiteral("A test is running: the library of property '%1' is not available now"), tag));
    // A dialog cancelled: a warning box and nothing starts.
    m_core->entryPointsRunner()->abortTest();
    QVERIFY(waitForTestEnd(10000));
    // Returning an empty choice is how the chooser reports a cancelled dialog. The answerer below
    // is created before runTest, because the warning box blocks until somebody closes it.
    EntryPointsRunner::setValueChooser([](const QStringList &, ScriptTest, ScripterWindow *) { return QString(); });
    BoxAnswerer boxes(QMessageBox::Ok);
    m_core->entryPointsRunner()->runTest(TestIsPropertyValid, window());
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Entry point isPropertyValid can not be started.")});
    QVERIFY(!m_core->entryPointsRunner()->isTestRunning());
}

// Supplies main with an application object and runs the private slots. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_ScripterTesting)
#include "tst_scriptertesting.moc"
