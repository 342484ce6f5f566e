/*
 * Drives a complete ScripterCore with live windows through building, saving, opening and
 * recovering script packages, and checks the outcome on disk, in the widgets and in the log. For a
 * test, init() makes a fresh temporary root, clears the stored settings and builds a new core with
 * its first window; cleanup() takes them down again, core before folder. Small helpers give an
 * outside view of the archives through command-line zip tools, and others play the user at modal
 * dialogs and at the save dialog. Tests commonly save through saveTemp() or a SaveChooser, then
 * load the file again in another window or loader and compare.
 */
#include "boxanswerer.h"
#include "panetexts.h"
#include "samplepackage.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertycollection.h"
#include "guilib/system/system.h"
#include "platform/instance/handover.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/declaration/declarationtree.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/fixture/fixtureitem.h"
#include "scripter/fixture/fixturetree.h"
#include "scripter/package/applescriptcompiler.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/package/passworddialog.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/coreactions.h"
#include "guilib/logview/logtableview.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterwindow.h"
#include "scripthost/applescripting.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QStatusBar>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QHeaderView>
#include <QTest>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace Scripter;

namespace {

// Shaped like a C argv, with nullptr as its end mark. It is static data, so the pointer handed to
// EnvManager in initTestCase() stays valid for the whole run.
const char *const kArguments[] = {"tst_scripterpackage", nullptr};

// Runs a command-line tool to its end and returns what it wrote to standard output, decoded as
// UTF-8. Callers that care about success pass `exitCode`; the others judge the text.
QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    // No shell is involved: the arguments go to the tool one by one, so paths with blanks or
    // commas need no quoting.
    QProcess process;
    process.start(program, arguments);
    // The wait is bounded to 30 seconds so that a hanging tool fails one test and does not stall
    // the run. After the kill a second wait lets the process end before the QProcess object is
    // destroyed at the end of this function.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // exitCode() has a meaning only after a normal exit. A tool that crashed or was killed above
    // is reported as -1, a value no Unix exit status (0 to 255) can take, so a check for 0 can't
    // mistake it for success.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The output channels stay separate, so what a tool says on standard error is not part of the
    // result. The quiet unzip runs further down rely on this when they demand an empty string.
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Entry names of an archive as Info-ZIP lists them.
QStringList zipNames(const QString &archive)
{
    // `-Z1` prints bare entry names, one to a line. Skipping empty parts drops the empty piece
    // after the last newline, and turns an empty output into an empty list.
    return runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// "name encrypted" per entry, as Python's zipfile reads the archive.
QStringList pythonEntries(const QString &archive)
{
    // Bit 0 of a zip entry's flag word says that the entry is encrypted, so a line reads
    // "manifest.xml 0" or "manifest.xml 1". Listing needs no password, because the classic zip
    // encryption covers the contents and not the directory; that lets protectedPackage() check the
    // entries without knowing how they were locked.
    return runTool(QStringLiteral("python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import zipfile,sys\n"
                                   "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.flag_bits & 1)"),
                    archive})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Fetches one entry's content as raw bytes. It runs its own QProcess and not runTool(), which
// would decode the output as UTF-8 and could alter a compiled script. If unzip delivers nothing,
// the result is an empty array.
QByteArray zipEntry(const QString &archive, const QString &name, const QString &password = QString())
{
    // `-p` sends the entry itself to standard output, without the file names and progress lines
    // unzip prints otherwise.
    QStringList arguments = {QStringLiteral("-p")};
    if (!password.isEmpty())
        arguments << QStringLiteral("-P") << password;
    // unzip takes its options first, then the archive, then the entries wanted, so the optional
    // password has to be in the list before this line.
    arguments << archive << name;
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// Builds a package by hand with the zip tool, for contents the tests want to control exactly:
// broken manifests, names pointing outside, clear-text passwords or a foreign archive password.
bool makeZip(const QString &archive, const QStringList &files, const QString &password = QString())
{
    // `-j` stores the files without their folders: "<root>/hand/manifest.xml" becomes the entry
    // "manifest.xml" at the top level, as in the packages the product writes itself. `-q` keeps
    // the tool quiet.
    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-j")};
    if (!password.isEmpty())
        arguments << QStringLiteral("-P") << password;
    arguments << archive << files;
    int code = -1;
    runTool(QStringLiteral("zip"), arguments, &code);
    return code == 0;
}

// Replaces or creates a file with exactly `data`. It returns false when the path can't be opened,
// for instance because a folder is there, or when fewer bytes were taken than given; so callers
// wrap it in QVERIFY.
bool writeFile(const QString &path, const QByteArray &data)
{
    // Missing parent folders are made first. The result is not looked at, since a folder that
    // could not be made shows in the open() that follows.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The text "<missing>" stands for a file that can't be opened. It keeps such a file apart from an
// empty one, which matters for the empty ".sscript" markers of unpacked packages: a comparison
// with QByteArray() must fail when the marker is gone.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The JavaScript program stored in the package `path`.
QString storedProgramOf(const QString &path)
{
    // A package that loads but has no JavaScript program gives an empty string here, while one
    // that does not load gives "<not loaded>". Both make a `contains` check on the program fail,
    // and the second shows up readably when printed.
    ScriptPackageLoader loader(nullptr);
    return loader.load(path) ? loader.scripts().value(QStringLiteral("JavaScript")) : QStringLiteral("<not loaded>");
}

// Acts on the modal widgets that appear while it lives; `act` returns true
// once it handled one.
class ModalDriver
{
public:
    // A modal dialog blocks the test inside its own event loop, so the test can't act on it
    // directly. Timers keep firing in that loop, and this one looks every 20 ms for the active
    // modal widget and hands it to `act`. The driver must therefore exist before the call that
    // opens the dialog.
    explicit ModalDriver(std::function<bool(QWidget *)> act)
    {
        // The lambda holds `this`, but the connection belongs to m_timer, a member, so it can't
        // outlive the driver. The captured `act` is a copy; what it refers to in the test's scope
        // must live as long as the driver.
        QObject::connect(&m_timer, &QTimer::timeout, [this, act] {
            QWidget *modal = QApplication::activeModalWidget();
            // When `act` returns false nothing is counted and the same widget is offered again at
            // the next tick. Callers use this for dialogs that are not theirs and for ones whose
            // buttons are not there yet.
            if (modal && modal->isVisible() && act(modal))
                ++m_handled;
        });
        m_timer.start(20);
    }
    // The number of ticks on which `act` reported success. Tests compare it exactly, so a dialog
    // appearing more often than planned fails them, and 0 proves that the expected kind did not
    // turn up.
    int handled() const { return m_handled; }

private:
    QTimer m_timer;
    int m_handled = 0;
};

// Answers the package processor's question where to save with `answer`
// (given the offered start path) while it lives.
class SaveChooser
{
public:
    // Puts `answer` in place of the file dialog for as long as the object lives. An answer without
    // a path plays the user who cancels the dialog.
    explicit SaveChooser(std::function<QString(const QString &start)> answer)
    {
        // The chooser is set through a static function, so it applies to the PackageProcessor
        // class and not to one window. Keep the lifetimes of two SaveChoosers apart: the
        // destructor of either one empties the slot.
        PackageProcessor::setSaveFileChooser(
            [this, answer](QWidget *, const QString &, const QString &start, const QString &) {
                // Counting happens before the answer is worked out, so handled() tells how often a
                // place was asked for, even when the answer was empty. Tests use it to prove that
                // a later save did not ask again.
                ++m_asked;
                return answer(start);
            });
    }
    int handled() const { return m_asked; }
    // Takes the lambda out again before the counter and the test's captured locals go away; a save
    // in a later test would otherwise call into dead objects.
    ~SaveChooser() { PackageProcessor::setSaveFileChooser({}); }
    // The installed lambda points at this very object, so a copy would neither receive the counts
    // nor own the slot, yet its destructor would empty it.
    SaveChooser(const SaveChooser &) = delete;
    SaveChooser &operator=(const SaveChooser &) = delete;

private:
    int m_asked = 0;
};

// Walks the whole declaration tree depth first and returns the first item whose shown name
// matches. nullptr means there is none, or that the match is no DeclarationItem; treeActions()
// uses that to show that a dependent went away with its master.
DeclarationItem *itemNamed(ScripterWindow *window, const QString &name)
{
    for (QTreeWidgetItemIterator it(window->declaration()->tree()); *it; ++it) {
        if ((*it)->text(0) == name)
            return dynamic_cast<DeclarationItem *>(*it);
    }
    return nullptr;
}

// Writes a subtree as one line so that a test can compare names, order and nesting at once. An
// item A beside an item B that has the child C, under a root R, gives "R(A B(C))". Names are not
// quoted, so the blanks in group titles such as "Flow Element Properties" appear in the expected
// strings as they are.
QString shape(QTreeWidgetItem *item)
{
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children << shape(item->child(i));
    // A leaf is its bare name with no empty parentheses, so "Outgoing Connections Properties"
    // without parentheses means that the group has no children.
    return children.isEmpty() ? item->text(0) : item->text(0) + QLatin1Char('(') + children.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Finds the window that has `path` open, or nullptr. Both of a window's paths are compared, so
// that the marker file of an unpacked package finds its window as well as an archive does.
ScripterWindow *windowFor(ScripterCore *core, const QString &path)
{
    for (ScripterWindow *window : core->packageProcessor()->windows()) {
        // The paths are made absolute first, so a different spelling of separators or a relative
        // path still matches. Links are not resolved by this.
        if (QFileInfo(window->packagePath()).absoluteFilePath() == QFileInfo(path).absoluteFilePath()
            || QFileInfo(window->unarchivedPackagePath()).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            return window;
    }
    return nullptr;
}

// The property's value as text, the form in which the properties pane's choices ("Yes",
// "Single-line text") are compared throughout.
QString prop(DeclarationItem *item, const QString &tag)
{
    return item->getPropertyValue(tag).toString();
}

// A property item under `parent`, named by the tag rule, edited like a user.
DeclarationItem *addProperty(ScripterWindow *window, QTreeWidgetItem *parent, const QString &tag)
{
    // The kind of the new item follows from where it goes: under the element group or another
    // element property it is an element property, anywhere else a connection property. Passing a
    // property as `parent` therefore creates a nested dependent of the same kind.
    const bool element = parent->type() == DeclElementRoot || parent->type() == DeclElementProperty;
    auto *item = new DeclarationItem(window, element ? DeclElementProperty : DeclConnectionProperty);
    parent->addChild(item);
    // The item joins the tree first, so the tag change meets an item that already has its group.
    // The last argument `false` lets the item react as to an edit in the pane: the tag rule runs
    // and the item is renamed. Where tests pass `true` they store a value without such a reaction,
    // for example a verification that does not match.
    item->setPropertyValue(QStringLiteral("Tag"), tag, false);
    return item;
}

} // namespace

// Receives the web pages the desktop services are asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    // QDesktopServices calls its handler by slot name through the meta-object system. The name
    // must therefore match the string "open" given in coreActions(), and the class has to be a
    // QObject with Q_OBJECT.
    void open(const QUrl &url) { pages << url.toString(); }

public:
    QStringList pages;
};

// Qt Test calls the private slots in the order they are declared here. A slot named like a test
// plus `_data` supplies its rows, and the test then runs once for each row with init() and
// cleanup() around it, so a row starts from a new core and an empty root.
class tst_ScripterPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void templates();
    void newPaneAndNames();
    void editorPairs_data();
    void editorPairs();
    void literalNames_data();
    void literalNames();
    void storedEditors_data();
    void storedEditors();
    void tagRule_data();
    void tagRule();
    void tagChanges();
    void dependsOnMaster();
    void defaultFollowsEditors();
    void passwordAndIconRules();
    void extraProperties();
    void copies();
    void treeActions();
    void saveAndReopen();
    void declarationFormat();
    void readingNestsDependents();
    void protectedPackage();
    void olderClearPassword();
    void loaderPasswordsAndNames();
    void fixtureAndUnarchived();
    void failedSaveKeepsOldFile();
    void failedPartKeepsOldPackage_data();
    void failedPartKeepsOldPackage();
    void unwrittenPackageFilesAreNamed_data();
    void unwrittenPackageFilesAreNamed();
    void openAndSaveEdges();
    void cutCopyPasteAndModifiers();
    void appleScriptCompile();
    void appleScriptFailures_data();
    void appleScriptFailures();
    void appleScriptCancel();
    void coreActions();
    void passwordDialog();
    void packageNamesKeepTheirFixture_data();
    void packageNamesKeepTheirFixture();
    void saveOverChangedPackageAsks();
    void saveOverChangedPackageFolderAsks();
    void saveAsksBeforeOthersFiles_data();
    void saveAsksBeforeOthersFiles();
    void saveOntoLink_data();
    void saveOntoLink();
    void failedSaveMessageReadsWhole();
    void firstSaveOffersTheHomeFolder();
    void recoveryCopyTakesTheNextPlace();
    // Last: the signal it sends stays noted for the rest of the process.
    void afterSignalWindowsSaveWithoutAsking();

private:
    // The first window in the processor's list, or nullptr when there is none. Tests that open
    // further windows keep their own pointers or use windowFor(), and after removeWindow() this no
    // longer names the window it did before.
    ScripterWindow *window() const { return m_core->packageProcessor()->windows().value(0); }
    QString saveTemp(ScripterWindow *window);

    // Declared before m_core, so that the core is also destroyed first when the test object goes
    // away, while the folder with its files still exists.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<ScripterCore> m_core;
};

void tst_ScripterPackage::initTestCase()
{
    // Done once for the process, since the environment is shared by the cores that the tests build
    // one after another. cleanupTestCase() ends it.
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"), QStringLiteral("WENDROscripter"),
                                   kArguments);
}

void tst_ScripterPackage::init()
{
    // The root comes first, because what the core and the tests write during this test is meant to
    // land below it.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    // The flag is static and would carry a value over from elsewhere. It is put to its
    // after-startup state before the core and its first window are built.
    ApplicationController::m_PerformingStartupSequence = false;
    // The settings are opened with the same format, scope and names as the application's own and
    // emptied before the core exists. Otherwise the last save path or the recent packages of an
    // earlier test would be read back, and a test about the first save could not hold.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, ScripterConfiguration::organisation(),
              ScripterConfiguration::application())
        .clear();
    AppleScripting::setCompilerProgram(QStringLiteral(FAKE_OSACOMPILE));
    // Two times in milliseconds. The second one is the time the compiler gets to finish, as the
    // message "did not finish within 300 ms" in appleScriptFailures() shows. The values here are
    // generous, so that a slow machine does not fail the ordinary tests.
    AppleScriptCompiler::setWaits(5000, 20000);
    m_core = std::make_unique<ScripterCore>();
    // Building the core has already opened the first window, which window() returns here. It is
    // shown because later steps click into it, wait for it to be exposed or take pictures of it.
    window()->show();
}

void tst_ScripterPackage::cleanup()
{
    // The order matters: the core with its windows goes first, then the objects it left for
    // deferred deletion, then the folder. Removing the root earlier would pull files away from
    // objects that still use them.
    m_core.reset();
    // Objects released with deleteLater() wait for an event loop that does not run between tests.
    // Sending their DeferredDelete events by hand destroys them now and not in the middle of the
    // next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_root.reset();
    // These settings are static and would outlive the test. An empty program and zero waits take
    // the test's values out again.
    AppleScripting::setCompilerProgram(QString());
    AppleScriptCompiler::setWaits(0, 0);
}

void tst_ScripterPackage::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

// Saves like a test run does: to the window's package path, no dialog.
QString tst_ScripterPackage::saveTemp(ScripterWindow *window)
{
    // In the SaveBeforeTest mode the processor takes the window's own package path and opens no
    // save dialog. A failed save gives an empty string, which the callers check for. Tests that
    // want to reopen the result copy it to another name first, because opening a file a window
    // already has only brings that window forward.
    if (!m_core->packageProcessor()->savePackage(window, SaveBeforeTest))
        return QString();
    return window->packagePath();
}

void tst_ScripterPackage::templates()
{
    // createFlowObject() hands over a plain pointer that the caller owns, hence the unique_ptr. A
    // template name it does not know yields nullptr and no empty object, as the "Other" check
    // shows.
    std::unique_ptr<DVCore::FlowObject> basic(DeclarationItem::createFlowObject(QStringLiteral("BasicScriptProperties")));
    std::unique_ptr<DVCore::FlowObject> injected(DeclarationItem::createFlowObject(QStringLiteral("InjectedProperties")));
    QVERIFY(basic && !basic->isNull());
    QVERIFY(injected && !injected->isNull());
    QVERIFY(!DeclarationItem::createFlowObject(QStringLiteral("Other")));
    QStringList basicTags;
    for (const DVCore::FlowObjectField &field : basic->getFields())
        basicTags << field.getName();
    // Number, first and last name pin the template's size and its ends. A field added or dropped
    // in between changes the count and is noticed here.
    QCOMPARE(basicTags.size(), 26);
    QCOMPARE(basicTags.first(), QStringLiteral("Type"));
    QCOMPARE(basicTags.last(), QStringLiteral("ScriptFunctions"));
    QStringList injectedTags;
    for (const DVCore::FlowObjectField &field : injected->getFields())
        injectedTags << field.getName();
    QCOMPARE(injectedTags.size(), 46);
    // The fields come in a fixed order. A field that belongs to one editor slot carries the slot's
    // number at its end, as in "IncludeFileForExport2"; the first slot's fields have none, as in
    // "DropdownItems".
    QCOMPARE(injectedTags.mid(0, 11),
             (QStringList{"Type", "Tag", "Name", "Tooltip", "Editor", "SecondEditor", "ThirdEditor", "FourthEditor",
                          "FifthEditor", "DropdownItems", "IncludeFileForExport2"}));
    QCOMPARE(injectedTags.mid(18, 3),
             (QStringList{"MessageForSelectFromLibrary2", "MessageForSelectManyFromLibrary2", "MessageForStringList2"}));
    QCOMPARE(injectedTags.mid(30, 3), (QStringList{"ExternalApplication2", "ExternalArgForNew2", "ExternalArgForEdit2"}));
    // mid(42) runs to the end of the list. With the size of 46 checked above these are the last 46
    // - 42 = 4 fields, so nothing can follow "Validation".
    QCOMPARE(injectedTags.mid(42), (QStringList{"Default", "DependsOnMaster", "MasterValue", "Validation"}));
    QCOMPARE(basic->getField(QStringLiteral("Icon")).getProperty(QStringLiteral("Editor")),
             QStringLiteral("none;choosefile|Image PNG 32x32 (*.png)"));
    // The template itself brings "%1" as the argument for an external editor. storedEditors()
    // depends on this: its "external" row expects ExternalArgForNew=%1 although the row does not
    // set it.
    QCOMPARE(injected->getField(QStringLiteral("ExternalArgForNew3")).getValue(), QStringLiteral("%1"));
}

void tst_ScripterPackage::newPaneAndNames()
{
    ScripterWindow *first = window();
    Declaration *pane = first->declaration();
    DeclarationItem *basic = pane->basicItem();
    // The default name carries the window's number and not a fixed 1, because the numbering may go
    // on from windows opened by earlier tests.
    QCOMPARE(basic->text(0), QStringLiteral("WendroScript%1").arg(first->windowNumber()));
    QCOMPARE(pane->packageName(), basic->text(0));
    QVERIFY(basic->isExpanded());
    QVERIFY(basic->isSelected());
    QCOMPARE(basic->childCount(), 2);
    QCOMPARE(basic->child(0)->type(), int(DeclElementRoot));
    QCOMPARE(basic->child(0)->text(0), QStringLiteral("Flow Element Properties"));
    QCOMPARE(basic->child(1)->type(), int(DeclConnectionRoot));
    QCOMPARE(pane->connectionType(), QStringLiteral("Move"));
    QVERIFY(pane->isIncludeScript(QStringLiteral("IncludeJavaScript")));
    QVERIFY(!pane->isIncludeScript(QStringLiteral("IncludeAppleScript")));

    // Giving the group as parent places the item at once and lets it name itself. Shown text, Tag
    // and Name start out equal.
    auto *a0 = new DeclarationItem(first, DeclElementProperty, pane->elementRoot());
    QCOMPARE(a0->text(0), QStringLiteral("Argument0"));
    QCOMPARE(prop(a0, QStringLiteral("Tag")), QStringLiteral("Argument0"));
    QCOMPARE(prop(a0, QStringLiteral("Name")), QStringLiteral("Argument0"));
    // A name already shown is skipped, and the counter goes on from there.
    a0->setText(0, QStringLiteral("Argument1"));
    auto *a2 = new DeclarationItem(first, DeclConnectionProperty, pane->connectionRoot());
    QCOMPARE(a2->text(0), QStringLiteral("Argument2"));
    // reset() empties the groups but does not set the name counter back. Argument0 and Argument2
    // were handed out and 1 was skipped, so the next name is Argument3, while the child count of 1
    // shows that the older items are gone. Pointers to the earlier items must not be used from
    // here on.
    pane->reset();
    auto *a3 = new DeclarationItem(first, DeclElementProperty, pane->elementRoot());
    QCOMPARE(a3->text(0), QStringLiteral("Argument3"));
    QCOMPARE(pane->elementRoot()->childCount(), 1);

    ScripterWindow *second = m_core->packageProcessor()->createNewWindow();
    QCOMPARE(second->windowNumber(), first->windowNumber() + 1);
    QCOMPARE(second->declaration()->basicItem()->text(0), QStringLiteral("WendroScript%1").arg(second->windowNumber()));
    // The narrow properties pane shows the property names in full where
    // two thirds of it allow.
    GuiLib::PropertiesExplorer *properties = first->propertiesPane();
    QVERIFY(properties->fitNames());
    // The name column gets the smaller of the full name width and two thirds of the visible width.
    // In a 300 pixel wide pane, names of 250 pixels are cut to 200, names of 150 get their 150.
    // The check is repeated for a while because the layout settles only after events have run.
    QTRY_COMPARE(properties->header()->sectionSize(0),
                 qMin(properties->namesWidth(), properties->viewport()->width() * 2 / 3));
    QVERIFY(properties->header()->sectionSize(0) > properties->header()->defaultSectionSize());
    TestSupport::saveScreenshot(first, QStringLiteral("window"));
}

void tst_ScripterPackage::editorPairs_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("choice");
    // Only one such extra exists per row, and its meaning depends on the choice: the list of items
    // for a dropdown, the name of the literal editor for "Literal", and nothing for the others.
    QTest::addColumn<QString>("extra"); // DropdownItems or LiteralEditorName of the slot
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("type");
    QTest::newRow("single line") << "Editor" << "Single-line text" << "" << "inline" << "string";
    QTest::newRow("password") << "Editor" << "Password" << "" << "inline" << "password";
    // A dropdown has no editor name of its own. It is stored as the inline editor, and its items
    // travel inside the type, so "Red;Green" becomes "enum:Red;Green".
    QTest::newRow("dropdown") << "Editor" << "Dropdown list" << "Red;Green" << "inline" << "enum:Red;Green";
    QTest::newRow("none") << "Editor" << "None" << "" << "" << "";
    // A literal name is turned into its stored form by dropping the blanks and the capitals: "All
    // Other Folders" gives "allotherfolders". The next row shows that a name outside the known
    // ones gives an empty pair and not the text typed.
    QTest::newRow("literal slot 3") << "ThirdEditor" << "Literal" << "All Other Folders" << "allotherfolders" << "string";
    QTest::newRow("literal unknown") << "ThirdEditor" << "Literal" << "Odd" << "" << "";
    // An empty type is a valid result here: the string list editor stores none. Tell it apart from
    // "None", where the editor is empty as well.
    QTest::newRow("string list") << "SecondEditor" << "String list" << "" << "stringlist" << "";
    QTest::newRow("file types") << "SecondEditor" << "File types" << "" << "types" << "filefilter";
    QTest::newRow("external") << "FifthEditor" << "External editor" << "" << "external" << "string";
}

void tst_ScripterPackage::editorPairs()
{
    QFETCH(QString, slot);
    QFETCH(QString, choice);
    QFETCH(QString, extra);
    QFETCH(QString, editor);
    QFETCH(QString, type);
    // A scratch collection with the slot's own properties.
    GuiLib::PropertyCollection properties(QStringLiteral("scratch"));
    // Builds the number that the slot's own properties end with: "Editor" has none, "ThirdEditor"
    // is at index 2 and gives "3". The literal row for that slot therefore sets
    // "LiteralEditorName3".
    const QString suffix = slot == QLatin1String("Editor") ? QString()
        : QString::number(QStringList{"Editor", "SecondEditor", "ThirdEditor", "FourthEditor", "FifthEditor"}.indexOf(slot) + 1);
    // The slot's choice goes in as the text the user picks, such as "Dropdown list". No window or
    // item is needed, because getEditorPair() is static and works on the collection it is given.
    properties.addProperty(GuiLib::IProperty::createProperty("inline", "string", choice, slot, slot, QString(), QString(), nullptr));
    // Choices other than "Literal" get a DropdownItems property, empty where the row has no extra.
    // That leaves the result of, say, "Password" unchanged.
    const QString extraTag = choice == QLatin1String("Literal") ? QStringLiteral("LiteralEditorName") + suffix
                                                                : QStringLiteral("DropdownItems") + suffix;
    properties.addProperty(GuiLib::IProperty::createProperty("inline", "string", extra, extraTag, extraTag, QString(), QString(), nullptr));
    const EditorPair pair = Declaration::getEditorPair(&properties, slot);
    QCOMPARE(pair.m_Editor, editor);
    QCOMPARE(pair.m_Type, type);
}

void tst_ScripterPackage::literalNames_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    // The way back from stored form to shown name. The editor alone does not decide it: "all"
    // means "All Folders" with the type "folderfilter" but "All Files" with "string". Both
    // spellings "nofolders" and "no" plus a type are covered, and an ordinary editor such as
    // "inline" has no literal name.
    QTest::newRow("all folders") << "all" << "folderfilter" << "All Folders";
    QTest::newRow("all files") << "all" << "string" << "All Files";
    QTest::newRow("allother folders") << "allother" << "folderfilter" << "All Other Folders";
    QTest::newRow("no files") << "no" << "string" << "No Files";
    QTest::newRow("nofolders") << "nofolders" << "string" << "No Folders";
    QTest::newRow("default") << "default" << "" << "Default";
    QTest::newRow("inline") << "inline" << "string" << "";
}

void tst_ScripterPackage::literalNames()
{
    QFETCH(QString, editor);
    QFETCH(QString, type);
    QFETCH(QString, name);
    QCOMPARE(Declaration::literEditorName(editor, type), name);
}

void tst_ScripterPackage::storedEditors_data()
{
    // Each row fills the five editor slots in part and states what is stored for the item as a
    // whole. The chosen editors are joined with semicolons in slot order, while there is a single
    // type: with "Number" and "File types" it is "number", the type of the first one.
    QTest::addColumn<QStringList>("settings"); // tag=value pairs set on a new property item
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("attributes"); // further expected name=value
    QTest::newRow("dropdown and script") << QStringList{"Editor=Dropdown list", "DropdownItems=A;B", "SecondEditor=Script expression"}
                                         << "inline;scriptexp" << "enum:A;B" << QStringList();
    QTest::newRow("number and types") << QStringList{"Editor=Number", "SecondEditor=File types"} << "inline;types" << "number"
                                      << QStringList();
    // With nothing chosen at all the item still has to be editable, so it is stored as a plain
    // inline string. getEditorPair() gives an empty pair for the same choice; the fallback belongs
    // to the step that joins the slots.
    QTest::newRow("none") << QStringList{"Editor=None"} << "inline" << "string" << QStringList();
    QTest::newRow("string list only") << QStringList{"Editor=None", "SecondEditor=String list", "MessageForStringList2=Pick"}
                                      << "stringlist" << "" << QStringList{"StringListMes=Pick"};
    // An editor chosen in two slots is stored once. The leading "None" leaves no empty place
    // before it either.
    QTest::newRow("same twice") << QStringList{"Editor=None", "SecondEditor=Regular expression", "ThirdEditor=Regular expression"}
                                << "regexp" << "string" << QStringList();
    // The export choice belongs to the slot with the same number, here the third, and comes out as
    // the attribute Opaque.
    QTest::newRow("choose file exported") << QStringList{"Editor=None", "ThirdEditor=Choose file", "IncludeFileForExport3=Yes"}
                                          << "choosefile" << "string" << QStringList{"Opaque=true"};
    // The external editor is stored as opaque without an export choice being made, and its two
    // arguments come from the template's default "%1". The single-line text in front still
    // supplies the type.
    QTest::newRow("external") << QStringList{"Editor=Single-line text", "SecondEditor=External editor", "ExternalApplication2=/bin/ed"}
                              << "inline;external" << "string"
                              << QStringList{"ExternalApplication=/bin/ed", "ExternalArgForNew=%1", "ExternalArgForEdit=%1", "Opaque=true"};
}

void tst_ScripterPackage::storedEditors()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, editor);
    QFETCH(QString, type);
    QFETCH(QStringList, attributes);
    auto *item = new DeclarationItem(window(), DeclElementProperty, window()->declaration()->elementRoot());
    // The text is split at the first equals sign alone: section 0 is the tag, section 1 onwards
    // the value, which may hold further signs. Checking the result makes a tag misspelt in a row
    // fail here and not as an odd comparison later.
    for (const QString &setting : settings)
        QVERIFY(item->setPropertyValue(setting.section('=', 0, 0), setting.section('=', 1), true));
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("P"));
    DeclarationItem::setMultipleEditor(item->propertyCollection(), element, true);
    // attribute() gives an empty string for an attribute that is not there, so a row with an empty
    // type accepts both an absent and an empty one.
    QCOMPARE(element.attribute(QStringLiteral("Editor")), editor);
    QCOMPARE(element.attribute(QStringLiteral("Type")), type);
    for (const QString &attribute : attributes)
        QCOMPARE(element.attribute(attribute.section('=', 0, 0)), attribute.section('=', 1));
    // The flow-object form stores the same.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("1")));
    // The object needs a <Fields/> element to take the new field. The same settings then go
    // through the other overload, which writes into a flow-object field and not into XML
    // attributes; the two forms must not drift apart.
    DVCore::FlowObject object = flow->createFromXml(QStringLiteral("<Object Id=\"\"><Fields/></Object>"));
    DVCore::FlowObjectField field = object.createField(QStringLiteral("P"));
    DeclarationItem::setMultipleEditor(item->propertyCollection(), field);
    QCOMPARE(field.getProperty(QStringLiteral("Editor")), editor);
    QCOMPARE(field.getProperty(QStringLiteral("Type")), type);
}

void tst_ScripterPackage::tagRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    // A tag becomes an element name in the declaration, so it has to obey XML's rules for names.
    // Characters that are no letters or digits turn into underscores, a digit is not allowed in
    // front, and a leading "xml" in any case is reserved: "XmlName" becomes "___Name". The
    // replacement goes character by character, so the length stays the same, except that an empty
    // text becomes "_".
    QTest::newRow("blank") << "my tag" << "my_tag";
    QTest::newRow("digit first") << "1st" << "_st";
    QTest::newRow("xml") << "XmlName" << "___Name";
    QTest::newRow("empty") << "" << "_";
    // Letters outside ASCII are valid in XML names and stay; here only the blank is replaced. The
    // escapes keep the test independent of the encoding of this source file.
    QTest::newRow("accented") << QStringLiteral("caf\u00e9 2") << QStringLiteral("caf\u00e9_2");
    QTest::newRow("punctuation") << "a.b-c" << "a_b_c";
}

void tst_ScripterPackage::tagRule()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QCOMPARE(DeclarationItem::checkCompatibility(text), tag);
}

void tst_ScripterPackage::tagChanges()
{
    // The capture is created before the edits, so that the warning looked for at the end falls
    // into its lifetime.
    TestSupport::LogCapture log;
    Declaration *pane = window()->declaration();
    DeclarationItem *first = addProperty(window(), pane->elementRoot(), QStringLiteral("my tag"));
    QCOMPARE(first->text(0), QStringLiteral("my_tag"));
    QCOMPARE(prop(first, QStringLiteral("Tag")), QStringLiteral("my_tag"));
    QVERIFY(window()->isWindowModified());
    // The fixture follows: its settings hold a test value for the tag, its
    // connections one for a connection property.
    FixtureTree *fixture = window()->fixture()->tree();
    QVERIFY(fixture->rootItem()->getProperty(QStringLiteral("my_tag")).isValid());
    // This connection exists before the second property is added, so the check two lines on shows
    // that new connection properties reach connections already in the fixture.
    auto *connection = new FixtureItem(window(), TestConnection, fixture->connectionsGroup());
    DeclarationItem *second = addProperty(window(), pane->connectionRoot(), QStringLiteral("other"));
    QVERIFY(connection->getProperty(QStringLiteral("other")).isValid());
    // A tag another item shows is refused with a warning.
    second->setPropertyValue(QStringLiteral("Tag"), QStringLiteral("my tag"), false);
    QCOMPARE(second->text(0), QStringLiteral("other"));
    QCOMPARE(prop(second, QStringLiteral("Tag")), QStringLiteral("other"));
    QVERIFY(log.waitFor(QStringLiteral("Tag name '%1' is already used")));
    // A captured message keeps its template and its argument apart. That is why the text is looked
    // up with "%1" still in it, and why the argument shows the converted "my_tag" and not what was
    // typed.
    QVERIFY(log.contains(DVCore::SevWarning, QStringLiteral("Tag name '%1' is already used"), QStringLiteral("my_tag")));
}

void tst_ScripterPackage::dependsOnMaster()
{
    Declaration *pane = window()->declaration();
    DeclarationItem *root = pane->elementRoot();
    DeclarationItem *a = addProperty(window(), root, QStringLiteral("A"));
    addProperty(window(), root, QStringLiteral("B"));
    DeclarationItem *c = addProperty(window(), root, QStringLiteral("C"));
    // The group is collapsed by hand so that the isExpanded() check below proves something: moving
    // an item under a master has to open the way to it again.
    root->setExpanded(false);
    // The first property has no master: the value goes back to "No".
    a->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"), false);
    QCOMPARE(prop(a, QStringLiteral("DependsOnMaster")), QStringLiteral("No"));
    QCOMPARE(shape(root), QStringLiteral("Flow Element Properties(A B C)"));
    // The master is the sibling directly in front, so C goes under B and not under A. Setting the
    // value back to "No" takes it out again and puts it after its former master, which restores A
    // B C.
    c->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"), false);
    QCOMPARE(shape(root), QStringLiteral("Flow Element Properties(A B(C))"));
    QVERIFY(root->isExpanded());
    QVERIFY(c->isSelected());
    c->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("No"), false);
    QCOMPARE(shape(root), QStringLiteral("Flow Element Properties(A B C)"));
    // An orphan dependent (read without its master) keeps its place.
    DeclarationItem *orphan = addProperty(window(), root, QStringLiteral("D"));
    // Passing `true` stores "Yes" without moving D under C. That gives the state of a declaration
    // read with a master that does not exist: the property says dependent, the item stands at the
    // group's top level. Going back to "No" must not lift it out of the group.
    orphan->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"), true);
    orphan->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("No"), false);
    // Counting the letter works because no other name in this tree holds a capital D. A count of 1
    // shows that the item was neither lost nor inserted twice.
    QCOMPARE(shape(pane->basicItem()).count(QStringLiteral("D")), 1);
    QCOMPARE(orphan->QTreeWidgetItem::parent(), static_cast<QTreeWidgetItem *>(root));
}

void tst_ScripterPackage::defaultFollowsEditors()
{
    DeclarationItem *item = addProperty(window(), window()->declaration()->elementRoot(), QStringLiteral("P"));
    item->itemSelected();
    QVERIFY(item->setPropertyValue(QStringLiteral("Default"), QStringLiteral("kept?"), true));
    // The position is noted because the Default property is about to be replaced by a new object,
    // which has to take the old one's row.
    const int defaultIndex = item->propertyCollection()->indexOf(
        GuiLib::IProperty::findProperty(item->propertyCollection(), QStringLiteral("Default")));
    QVERIFY(defaultIndex > 0);
    // The editors chosen for a property also decide how its default value is edited, so a changed
    // slot means a new Default property. The old value is dropped with it, and the editor list
    // becomes "inline;choosefile": the first slot's single-line text plus the new choice.
    item->setPropertyValue(QStringLiteral("SecondEditor"), QStringLiteral("Choose file"), false);
    // Looked up again on purpose: a pointer taken before the change would name the object that was
    // replaced.
    auto *rebuilt = qobject_cast<GuiLib::GenericProperty *>(GuiLib::IProperty::findProperty(item->propertyCollection(), QStringLiteral("Default")));
    QVERIFY(rebuilt);
    QCOMPARE(rebuilt->value().toString(), QString());
    QCOMPARE(rebuilt->editors(), QStringLiteral("inline;choosefile"));
    QCOMPARE(rebuilt->type(), QStringLiteral("string"));
    QCOMPARE(item->propertyCollection()->indexOf(rebuilt), defaultIndex);
    // The rebuilt property marks the window like every other one.
    window()->scriptChangedHandler();
    QVERIFY(!window()->isWindowModified());
    rebuilt->setValue(QStringLiteral("x"), false, false);
    QVERIFY(window()->isWindowModified());
    // A message of a string list rebuilds (and empties) it as well.
    item->setPropertyValue(QStringLiteral("MessageForStringList3"), QStringLiteral("m"), false);
    QCOMPARE(GuiLib::IProperty::findProperty(item->propertyCollection(), QStringLiteral("Default"))->value().toString(), QString());
}

void tst_ScripterPackage::passwordAndIconRules()
{
    DeclarationItem *basic = window()->declaration()->basicItem();
    // The order counts: the verification is compared with the password at the moment it is
    // entered, so the password has to be in place first.
    basic->setPropertyValue(QStringLiteral("PasswordProtected"), QStringLiteral("Yes"), false);
    basic->setPropertyValue(QStringLiteral("Password"), QStringLiteral("secret"), false);
    basic->setPropertyValue(QStringLiteral("VerifyPassword"), QStringLiteral("secret"), false);
    QCOMPARE(prop(basic, QStringLiteral("VerifyPassword")), QStringLiteral("secret"));
    // A new password empties the verification without a word.
    basic->setPropertyValue(QStringLiteral("Password"), QStringLiteral("other"), false);
    QCOMPARE(prop(basic, QStringLiteral("VerifyPassword")), QString());
    {
        // BoxAnswerer presses the given button and notes the titles and texts of the boxes it met.
        // Its scope is kept to one step, so the list compared holds the boxes of that step and no
        // others.
        BoxAnswerer answers(QMessageBox::Ok);
        basic->setPropertyValue(QStringLiteral("VerifyPassword"), QStringLiteral("wrong"), false);
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Password Problem")});
    }
    QCOMPARE(prop(basic, QStringLiteral("VerifyPassword")), QString());

    // The extension is in capitals on purpose: the rule for icon files must not depend on its
    // case. The image format is named explicitly for the save, so it does not rest on the file
    // name.
    const QString good = m_root->filePath(QStringLiteral("icon.PNG"));
    QImage(32, 32, QImage::Format_RGB32).save(good, "PNG");
    const QString big = m_root->filePath(QStringLiteral("big.png"));
    QImage(48, 48, QImage::Format_RGB32).save(big, "PNG");
    // Icons can't be compared directly, so both sides are drawn at 32 x 32 and compared as images.
    // The fixture's root item shows the package icon, which makes it the place to see whether a
    // choice took effect.
    auto rootImage = [this] {
        return window()->fixture()->tree()->rootItem()->icon(0).pixmap(32, 32).toImage();
    };
    basic->setPropertyValue(QStringLiteral("Icon"), good, false);
    QCOMPARE(rootImage(), QIcon(good).pixmap(32, 32).toImage());
    {
        BoxAnswerer answers(QMessageBox::Ok);
        // The file exists and is a PNG, but 48 x 48 is not the size asked for. The user is told,
        // the property goes back to empty, and the root item shows the default picture again and
        // not the earlier good icon.
        basic->setPropertyValue(QStringLiteral("Icon"), big, false);
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Choose icon file")});
    }
    QCOMPARE(prop(basic, QStringLiteral("Icon")), QString());
    QCOMPARE(rootImage(), QIcon(QStringLiteral(":/Images/Ui_scripter/img_ScriptDefault.png")).pixmap(32, 32).toImage());

    basic->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Renamed"), false);
    QCOMPARE(basic->text(0), QStringLiteral("Renamed"));
    QVERIFY(window()->windowTitle().contains(QStringLiteral("Renamed")));
    // Including a language opens its editor tab; index 1 is the VBScript one.
    basic->setPropertyValue(QStringLiteral("IncludeVBScript"), QStringLiteral("Yes"), false);
    QVERIFY(window()->editorTabs()->isTabEnabled(1));
}

void tst_ScripterPackage::extraProperties()
{
    DeclarationItem *item = addProperty(window(), window()->declaration()->elementRoot(), QStringLiteral("P"));
    // Two slots use the same editor with different messages, but an item stores one StringListMes.
    // The lower slot wins, so "third" is returned and "fourth" is passed over.
    item->setPropertyValue(QStringLiteral("ThirdEditor"), QStringLiteral("String list"), true);
    item->setPropertyValue(QStringLiteral("FourthEditor"), QStringLiteral("String list"), true);
    item->setPropertyValue(QStringLiteral("MessageForStringList3"), QStringLiteral("third"), true);
    item->setPropertyValue(QStringLiteral("MessageForStringList4"), QStringLiteral("fourth"), true);
    QCOMPARE(item->getExtraProperty(QString(), QStringLiteral("StringListMes")), QStringLiteral("third"));
    // No slot of this item selects from the library, so there is no such message; the basic item
    // has no editor slots and gives an empty string as well.
    QCOMPARE(item->getExtraProperty(QString(), QStringLiteral("SelectFromLibMes")), QString());
    QCOMPARE(window()->declaration()->basicItem()->getExtraProperty(QString(), QStringLiteral("StringListMes")), QString());
    QCOMPARE(item->itemType(), QStringLiteral("Declaration"));
}

void tst_ScripterPackage::copies()
{
    Declaration *pane = window()->declaration();
    DeclarationItem *a = addProperty(window(), pane->elementRoot(), QStringLiteral("A"));
    DeclarationItem *b = addProperty(window(), a, QStringLiteral("B"));
    a->setPropertyValue(QStringLiteral("Tooltip"), QStringLiteral("tip"), true);
    // The constructor that takes a source item copies its properties and its children, and renames
    // the whole subtree with "_Copy". Renaming is needed because tags are unique across the
    // declaration.
    auto *copy = new DeclarationItem(a, pane->elementRoot());
    QCOMPARE(copy->text(0), QStringLiteral("A_Copy"));
    QCOMPARE(prop(copy, QStringLiteral("Tooltip")), QStringLiteral("tip"));
    QCOMPARE(copy->child(0)->text(0), QStringLiteral("B_Copy"));
    auto *again = new DeclarationItem(a, pane->elementRoot());
    QCOMPARE(again->text(0), QStringLiteral("A_Copy1"));
    // The copy takes the kind of the group it goes into, not that of its source. Its name uses up
    // the next number: after A_Copy and A_Copy1 this is the third copy, and so the one below
    // becomes A_Copy3.
    auto *other = new DeclarationItem(a, pane->connectionRoot());
    QCOMPARE(other->type(), int(DeclConnectionProperty));
    // A copy pasted under its own source copies only the earlier children.
    auto *inside = new DeclarationItem(a, a);
    QCOMPARE(shape(inside), QStringLiteral("A_Copy3(B_Copy3)"));
    QCOMPARE(a->childCount(), 2);
    Q_UNUSED(b);
}

void tst_ScripterPackage::treeActions()
{
    Declaration *pane = window()->declaration();
    DeclarationTree *tree = pane->tree();
    QCOMPARE(pane->toolBar()->actions().size(), 5);
    // Same actions in the same order in the menu as expected by the user of the pane; a separator
    // or an extra entry would show up in this comparison.
    QCOMPARE(tree->contextMenu()->actions(),
             (QList<QAction *>{tree->actionAdd(), tree->actionRemove(), tree->actionUp(), tree->actionDown()}));
    // The basic item is neither a group nor a property, so there is nowhere to add to.
    // updateActionsEnabling() is called directly, so the test does not rest on the moment at which
    // the tree would do it by itself.
    tree->setCurrentItem(pane->basicItem());
    tree->updateActionsEnabling();
    QVERIFY(!tree->actionAdd()->isEnabled());
    // Add with the group current: the group's first child.
    tree->setCurrentItem(pane->elementRoot());
    FixtureItem *fixtureRoot = window()->fixture()->tree()->rootItem();
    // Triggering Add creates the item, makes it current and gives the fixture's root a test value
    // under the same name, so the new property can be tested at once.
    tree->actionAdd()->trigger();
    QCOMPARE(pane->elementRoot()->childCount(), 1);
    auto *first = static_cast<DeclarationItem *>(pane->elementRoot()->child(0));
    QCOMPARE(tree->currentItem(), static_cast<QTreeWidgetItem *>(first));
    QVERIFY(fixtureRoot->getProperty(first->text(0)).isValid());
    // Now the property just added is current and not the group, and the second one is placed after
    // it. That is what makes child(1) below the newest item.
    tree->actionAdd()->trigger();
    tree->setCurrentItem(pane->elementRoot()->child(1));
    // For the last child there is room to move up but not down. After the move the order is
    // Argument1, Argument0.
    tree->updateActionsEnabling();
    QVERIFY(tree->actionUp()->isEnabled());
    QVERIFY(!tree->actionDown()->isEnabled());
    tree->actionUp()->trigger();
    QCOMPARE(shape(pane->elementRoot()), QStringLiteral("Flow Element Properties(Argument1 Argument0)"));
    // Nested under a master: the new one depends on it too.
    auto *master = static_cast<DeclarationItem *>(pane->elementRoot()->child(0));
    // Placed under the master directly, so the tree has a dependent for Add to start from. The
    // item Add creates then becomes its sibling under the same master and has DependsOnMaster set
    // without anyone editing it.
    auto *dependent = addProperty(window(), master, QStringLiteral("Dep"));
    tree->setCurrentItem(dependent);
    tree->actionAdd()->trigger();
    auto *added = static_cast<DeclarationItem *>(tree->currentItem());
    QCOMPARE(added->QTreeWidgetItem::parent(), static_cast<QTreeWidgetItem *>(master));
    QCOMPARE(prop(added, QStringLiteral("DependsOnMaster")), QStringLiteral("Yes"));
    // Remove a master: its dependents go with it.
    tree->clearSelection();
    master->setSelected(true);
    tree->setCurrentItem(master);
    QVERIFY(fixtureRoot->getProperty(QStringLiteral("Argument1")).isValid());
    tree->actionRemove()->trigger();
    QCOMPARE(shape(pane->elementRoot()), QStringLiteral("Flow Element Properties(Argument0)"));
    QVERIFY(!itemNamed(window(), QStringLiteral("Dep")));
    // The fixture follows removals as well: the value for the removed property disappears, the one
    // for the property that stayed is kept.
    QVERIFY(!fixtureRoot->getProperty(QStringLiteral("Argument1")).isValid());
    QVERIFY(fixtureRoot->getProperty(QStringLiteral("Argument0")).isValid());
    // Connection side.
    tree->setCurrentItem(pane->connectionRoot());
    // Created before Add is triggered, to show that an existing connection in the fixture receives
    // the value for the new property.
    auto *fixtureConnection = new FixtureItem(window(), TestConnection, window()->fixture()->tree()->connectionsGroup());
    tree->actionAdd()->trigger();
    QCOMPARE(tree->currentItem()->type(), int(DeclConnectionProperty));
    QVERIFY(fixtureConnection->getProperty(tree->currentItem()->text(0)).isValid());

    // Clicks: a right click on empty space opens nothing, a left click on
    // an item selects it and shows its properties.
    window()->declarationDock()->show();
    // Positions of tree items are reliable once the window is on screen and laid out, so the click
    // has to wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    const QRect rect = tree->visualItemRect(pane->elementRoot()->child(0));
    // The click goes to the viewport, because that widget receives a view's mouse events and
    // visualItemRect() is measured in its coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(tree->currentItem(), pane->elementRoot()->child(0));
    QVERIFY(window()->propertiesPane()->model()->rowCount() > 0);
    TestSupport::saveScreenshot(window()->declaration(), QStringLiteral("declaration-pane"));
}

void tst_ScripterPackage::saveAndReopen()
{
    ScripterWindow *source = window();
    Declaration *pane = source->declaration();
    DeclarationItem *basic = pane->basicItem();
    // The part after the tilde is the short name: the reader below reports "Stamp", while the
    // package name as a whole keeps both parts.
    basic->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Pre~Stamp"), false);
    basic->setPropertyValue(QStringLiteral("ConnectionType"), QStringLiteral("TrafficLight"), false);
    basic->setPropertyValue(QStringLiteral("DataWarning"), QStringLiteral("No"), false);
    basic->setPropertyValue(QStringLiteral("LogWarning"), QStringLiteral("No"), false);
    basic->setPropertyValue(QStringLiteral("LogSuccess"), QStringLiteral("No"), false);
    basic->setPropertyValue(QStringLiteral("ExecutionGroup"), QStringLiteral("Group1"), false);
    // Three parts are entered and the reader returns the first two, "Tools:5", as the pane
    // position.
    basic->setPropertyValue(QStringLiteral("PositionInElementPane"), QStringLiteral("Tools:5:9"), false);
    DeclarationItem *mode = addProperty(source, pane->elementRoot(), QStringLiteral("Mode"));
    mode->setPropertyValue(QStringLiteral("Editor"), QStringLiteral("Dropdown list"), false);
    mode->setPropertyValue(QStringLiteral("DropdownItems"), QStringLiteral("Fast;Slow"), false);
    mode->setPropertyValue(QStringLiteral("Default"), QStringLiteral("Fast"), false);
    // Speed is created under Mode already, so its DependsOnMaster is stored with `true`: the value
    // has to agree with the place, and no move is wanted.
    DeclarationItem *speed = addProperty(source, mode, QStringLiteral("Speed"));
    speed->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"), true);
    speed->setPropertyValue(QStringLiteral("MasterValue"), QStringLiteral("Fast"), false);
    DeclarationItem *target = addProperty(source, pane->connectionRoot(), QStringLiteral("Target"));
    target->setPropertyValue(QStringLiteral("Tooltip"), QStringLiteral("Where to"), false);
    source->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {}\nfunction timerFired(s) {}\n"));

    const QString archive = saveTemp(source);
    QVERIFY(!archive.isEmpty());
    // The second argument is a folder the check may work in; the test's root serves for it, so
    // nothing lands outside.
    QVERIFY(DVCore::ScriptPackageManager::isValidPackage(archive, m_root->path()));
    const QString base = QFileInfo(archive).baseName();
    const QStringList names = zipNames(archive);
    // Compared as sets, because the order of the entries in the archive is not part of the format.
    // The files inside are named after the archive itself.
    QCOMPARE(QSet<QString>(names.begin(), names.end()),
             (QSet<QString>{base + ".js", "manifest.xml", base + ".sscript", base + ".xml"}));
    // A package without password protection must not have a single encrypted entry, so each line
    // has to end in 0.
    for (const QString &entry : pythonEntries(archive))
        QVERIFY2(entry.endsWith(QLatin1String(" 0")), qPrintable(entry));

    // The server's reader sees the same.
    DVCore::ScriptPackageDeclaration server(archive, m_root->path());
    QVERIFY(server.isValid());
    // The languages are reported as a bit set. JavaScript is 1, and appleScriptCompile() shows 4
    // being added for AppleScript.
    QCOMPARE(server.getScriptLanguages(), 1);
    QCOMPARE(server.getFunctionsList(), (QStringList{"jobArrived", "timerFired"}));
    QCOMPARE(server.getExecutionGroup(), QStringLiteral("Group1"));
    QCOMPARE(server.getShortName(), QStringLiteral("Stamp"));
    QCOMPARE(server.getElementPanePosition(), QStringLiteral("Tools:5"));
    const QString injected = server.getInjectedProperties();
    QVERIFY2(injected.contains(QLatin1String("<Target")), qPrintable(injected));
    // Traces the four "No" settings of a moment ago. Success lost its log half and keeps data, so
    // it is written with AvailableFor="Data". Warning lost both halves, and its field is left out
    // altogether.
    QVERIFY(injected.contains(QLatin1String("AvailableFor=\"Data\"")));
    QVERIFY(!injected.contains(QLatin1String("<Warning")));

    // Reopened in a new window: the same declaration.
    source->setWindowModified(true);
    // The copy has a path no window knows yet. Opening the saved file itself would find the source
    // window, which has it as its package.
    const QString copy = m_root->filePath(QStringLiteral("Reopen.sscript"));
    QVERIFY(QFile::copy(archive, copy));
    QVERIFY(m_core->packageProcessor()->openPackage(copy, nullptr));
    ScripterWindow *opened = windowFor(m_core.get(), copy);
    QVERIFY(opened && opened != source);
    Declaration *read = opened->declaration();
    QCOMPARE(read->packageName(), QStringLiteral("Pre~Stamp"));
    QCOMPARE(shape(read->basicItem()),
             QStringLiteral("Pre~Stamp(Flow Element Properties(Mode(Speed)) Outgoing Connections Properties(Target))"));
    DeclarationItem *readBasic = read->basicItem();
    // The same four settings read back from the fields: Warning is absent, so both of its halves
    // are "No"; Success is for data alone; Error carries no restriction, so its log half is "Yes".
    QCOMPARE(prop(readBasic, QStringLiteral("DataWarning")), QStringLiteral("No"));
    QCOMPARE(prop(readBasic, QStringLiteral("LogWarning")), QStringLiteral("No"));
    QCOMPARE(prop(readBasic, QStringLiteral("DataSuccess")), QStringLiteral("Yes"));
    QCOMPARE(prop(readBasic, QStringLiteral("LogSuccess")), QStringLiteral("No"));
    QCOMPARE(prop(readBasic, QStringLiteral("LogError")), QStringLiteral("Yes"));
    DeclarationItem *readMode = itemNamed(opened, QStringLiteral("Mode"));
    QCOMPARE(prop(readMode, QStringLiteral("Editor")), QStringLiteral("Dropdown list"));
    QCOMPARE(prop(readMode, QStringLiteral("DropdownItems")), QStringLiteral("Fast;Slow"));
    QCOMPARE(prop(readMode, QStringLiteral("Default")), QStringLiteral("Fast"));
    QCOMPARE(prop(itemNamed(opened, QStringLiteral("Speed")), QStringLiteral("MasterValue")), QStringLiteral("Fast"));
    QCOMPARE(prop(itemNamed(opened, QStringLiteral("Target")), QStringLiteral("Tooltip")), QStringLiteral("Where to"));
    QVERIFY(opened->javaScriptEditor()->text().contains(QLatin1String("timerFired")));
    QVERIFY(!opened->isWindowModified());
    QCOMPARE(QDir::fromNativeSeparators(opened->packagePath()), copy);

    // The injected fields of a test connection.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("1")));
    // An empty object to receive the fields, as a test connection would. It is made by the flow,
    // which stays alive in its unique_ptr until the end of the function.
    DVCore::FlowObject connection = flow->createFromXml(QStringLiteral("<Object Id=\"\"><Fields/></Object>"));
    read->injectConnectionProperties(connection);
    // Warning is not among the names, since both of its halves were switched off. The property the
    // package declares itself comes after the built-in ones.
    QCOMPARE(read->injectedConnectionFields(), (QStringList{"Success", "Error", "Target"}));
    QCOMPARE(connection.getField(QStringLiteral("Error")).getProperty(QStringLiteral("AvailableFor")), QString());
    QCOMPARE(connection.getField(QStringLiteral("Success")).getProperty(QStringLiteral("AvailableFor")), QStringLiteral("Data"));
    DVCore::FlowObject element = flow->createFromXml(QStringLiteral("<Object Id=\"\"><Fields><Name/></Fields></Object>"));
    read->injectScriptProperties(element);
    QCOMPARE(read->injectedElementFields(), (QStringList{"Mode", "Speed"}));
    // In the injected form nesting is expressed by a name: the dependent's field holds its
    // master's tag in "Dependency".
    QCOMPARE(element.getField(QStringLiteral("Speed")).getProperty(QStringLiteral("Dependency")), QStringLiteral("Mode"));
    QCOMPARE(element.getField(QStringLiteral("ConnectionType")).getValue(), QStringLiteral("TrafficLight"));
}

void tst_ScripterPackage::declarationFormat()
{
    Declaration *pane = window()->declaration();
    DeclarationItem *basic = pane->basicItem();
    // Stored without reaction, so the item has an empty name property. The declaration must still
    // carry a name, and "Unnamed Script" is written in its place.
    basic->setPropertyValue(QStringLiteral("Name"), QString(), true);
    DeclarationItem *list = addProperty(window(), pane->elementRoot(), QStringLiteral("List"));
    list->setPropertyValue(QStringLiteral("Editor"), QStringLiteral("None"), false);
    list->setPropertyValue(QStringLiteral("SecondEditor"), QStringLiteral("String list"), false);
    const QString folder = m_root->makeFolder(QStringLiteral("files"));
    // Starts as true so that the check for false below proves that getPackageFilesList() sets it.
    bool protectedPackage = true;
    QString error;
    // The script files have to be written before the list is asked for: getPackageFilesList()
    // writes the manifest, the marker and the declaration, and names the program file it expects
    // to be there.
    window()->saveScripts(QStringLiteral("Pkg"), folder);
    const QStringList files = pane->getPackageFilesList(QStringLiteral("Pkg"), folder, protectedPackage, error);
    QCOMPARE(files, (QStringList{folder + "/Pkg.js", folder + "/manifest.xml", folder + "/Pkg.sscript", folder + "/Pkg.xml"}));
    QVERIFY(!protectedPackage);
    QVERIFY(error.isEmpty());
    const QByteArray declaration = readFile(folder + QStringLiteral("/Pkg.xml"));
    QVERIFY(declaration.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QDomDocument document;
    QVERIFY(document.setContent(declaration));
    const QDomElement elementFields = document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    QCOMPARE(elementFields.firstChildElement(QStringLiteral("Name")).text(), QStringLiteral("Unnamed Script"));
    // Only the languages that are included leave a function field. JavaScript is on by default and
    // uses ScriptFunctions; the fields of the other two are absent and not empty.
    QVERIFY(!elementFields.firstChildElement(QStringLiteral("ScriptFunctions")).isNull());
    QVERIFY(elementFields.firstChildElement(QStringLiteral("FunctionsAppleScript")).isNull());
    QVERIFY(elementFields.firstChildElement(QStringLiteral("FunctionsVBScript")).isNull());
    const QDomElement listElement = elementFields.firstChildElement(QStringLiteral("List"));
    QCOMPARE(listElement.attribute(QStringLiteral("Editor")), QStringLiteral("stringlist"));
    QCOMPARE(listElement.attribute(QStringLiteral("Type")), QString());
    // An unset tooltip is still written, as an empty attribute. hasAttribute() is used because
    // attribute() could not tell the two cases apart.
    QVERIFY(listElement.hasAttribute(QStringLiteral("Tooltip")));
    // "Move" keeps no basic connection field.
    QVERIFY(document.documentElement().firstChildElement(QStringLiteral("ConnectionFields")).firstChildElement().isNull());
    DVCore::ScriptPackageManifest manifest(folder + QStringLiteral("/manifest.xml"));
    // The instance name in the manifest comes from the window's first name and not from the Name
    // property, which was emptied above.
    QCOMPARE(manifest.getField(QStringLiteral("ScripterInstanceName")), QStringLiteral("WendroScript%1").arg(window()->windowNumber()));
    QCOMPARE(manifest.getField(QStringLiteral("ScriptPackageFormatVersion")), QStringLiteral("1.0"));
    // The ".sscript" file inside a package folder is an empty marker. readFile() answers
    // "<missing>" for an absent file, so this comparison demands that it exists.
    QCOMPARE(readFile(folder + QStringLiteral("/Pkg.sscript")), QByteArray());

    // Only VBScript: the other programs' files go.
    basic->setPropertyValue(QStringLiteral("IncludeJavaScript"), QStringLiteral("No"), true);
    basic->setPropertyValue(QStringLiteral("IncludeVBScript"), QStringLiteral("Yes"), true);
    // Plants the file of a language that is not included, as a former save could have left it.
    // Both it and the JavaScript file written above have to be removed, or a package made of this
    // folder would carry programs its manifest does not name.
    QVERIFY(writeFile(folder + QStringLiteral("/Pkg.scpt"), "old"));
    pane->getPackageFilesList(QStringLiteral("Pkg"), folder, protectedPackage, error);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Pkg.js")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Pkg.scpt")));
    DVCore::ScriptPackageManifest vb(folder + QStringLiteral("/manifest.xml"));
    // The manifest is written anew from the current choices, so the JavaScript entry of the first
    // round is gone too.
    QCOMPARE(vb.getScriptProgramFiles().size(), 1);
    QCOMPARE(vb.getScriptProgramFiles().first().language, QStringLiteral("VBScript"));
}

void tst_ScripterPackage::readingNestsDependents()
{
    const QString folder = m_root->makeFolder(QStringLiteral("hand"));
    // Written by hand because the editor would not produce these contents: two programs for one
    // language, a dependent in front of its master, and a dependent whose master does not exist.
    QVERIFY(writeFile(folder + "/manifest.xml",
                      "<Manifest><ScripterInstanceName>Hand</ScripterInstanceName><ScripterPassword/>"
                      "<ScriptDeclarationFile>Hand.xml</ScriptDeclarationFile><ScriptProgramFiles>"
                      "<ScriptProgramFile ScriptLanguage=\"JavaScript\">Hand.js</ScriptProgramFile>"
                      "<ScriptProgramFile ScriptLanguage=\"JavaScript\">Later.js</ScriptProgramFile>"
                      "</ScriptProgramFiles></Manifest>"));
    QVERIFY(writeFile(folder + "/Hand.js", "first"));
    // The last byte is not valid UTF-8. It must not keep the program from being read.
    QVERIFY(writeFile(folder + "/Later.js", "second\xff"));
    // Dep comes before Master, so the reader can't nest it at the moment it is met; it has to know
    // the other fields first. Lost points at a name that is not declared and stays at the group's
    // top level, with a message in the log.
    QVERIFY(writeFile(folder + "/Hand.xml",
                      "<Object><ElementFields><Name>Hand</Name>"
                      "<Dep Tooltip=\"\" Dependency=\"Master\" Dependencyvalue=\"Yes\" Editor=\"inline;choosefile;stringlist\""
                      " Type=\"string\" Opaque=\"true\" StringListMes=\"Pick\"/>"
                      "<Master Tooltip=\"t\" Editor=\"inline\" Type=\"password\"><![CDATA[a<b]]></Master>"
                      "<Lost Tooltip=\"\" Dependency=\"Nowhere\" Editor=\"description\" Type=\"string\" Default=\"d\"/>"
                      "</ElementFields><ConnectionFields>"
                      "<IncludeFolderMask Tooltip=\"x\">All Folders</IncludeFolderMask><DatasetName Tooltip=\"x\"/>"
                      "</ConnectionFields></Object>"));
    const QString archive = m_root->filePath(QStringLiteral("Hand.sscript"));
    QVERIFY(makeZip(archive, {folder + "/manifest.xml", folder + "/Hand.js", folder + "/Later.js", folder + "/Hand.xml"}));
    TestSupport::LogCapture log;
    QVERIFY(m_core->packageProcessor()->openPackage(archive, nullptr));
    ScripterWindow *handWindow = windowFor(m_core.get(), archive);
    QVERIFY(handWindow);
    Declaration *pane = handWindow->declaration();
    // The connection group is empty although the file has two connection fields: those are the
    // built-in ones of folder and dataset connections, which set basic properties and become no
    // items.
    QCOMPARE(shape(pane->basicItem()), QStringLiteral("Hand(Flow Element Properties(Master(Dep) Lost) Outgoing Connections Properties)"));
    DeclarationItem *dep = itemNamed(handWindow, QStringLiteral("Dep"));
    // The stored list "inline;choosefile;stringlist" is spread over the slots in order. The
    // attributes then find their slot by editor: Opaque belongs to the file choice in slot 2,
    // StringListMes to the string list in slot 3. This is the reverse of what storedEditors()
    // checks.
    QCOMPARE(prop(dep, QStringLiteral("Editor")), QStringLiteral("Single-line text"));
    QCOMPARE(prop(dep, QStringLiteral("SecondEditor")), QStringLiteral("Choose file"));
    QCOMPARE(prop(dep, QStringLiteral("IncludeFileForExport2")), QStringLiteral("Yes"));
    QCOMPARE(prop(dep, QStringLiteral("ThirdEditor")), QStringLiteral("String list"));
    QCOMPARE(prop(dep, QStringLiteral("MessageForStringList3")), QStringLiteral("Pick"));
    DeclarationItem *master = itemNamed(handWindow, QStringLiteral("Master"));
    // The editor is "inline" here as for Dep; the type "password" makes it the Password choice.
    // Its default comes from the element's text, where CDATA protects the angle bracket, while
    // Lost has its default in an attribute.
    QCOMPARE(prop(master, QStringLiteral("Editor")), QStringLiteral("Password"));
    QCOMPARE(prop(master, QStringLiteral("Default")), QStringLiteral("a<b"));
    DeclarationItem *lost = itemNamed(handWindow, QStringLiteral("Lost"));
    // "description" matches none of the choices offered for a slot, so the item reads as having no
    // editor, and keeps its default.
    QCOMPARE(prop(lost, QStringLiteral("Editor")), QStringLiteral("None"));
    QCOMPARE(prop(lost, QStringLiteral("Default")), QStringLiteral("d"));
    QVERIFY(log.waitFor(QStringLiteral("Can't find master property '%11' for property '%12'")));
    // Derived from the IncludeFolderMask field with its tooltip: the setting that produced the
    // field is read back from its presence.
    QCOMPARE(prop(pane->basicItem(), QStringLiteral("IncludeExcludeFolder")), QStringLiteral("Yes"));
    // The later program of one language wins; bad UTF-8 still reads.
    QVERIFY(handWindow->javaScriptEditor()->text().startsWith(QLatin1String("second")));
}

void tst_ScripterPackage::protectedPackage()
{
    DeclarationItem *basic = window()->declaration()->basicItem();
    basic->setPropertyValue(QStringLiteral("PasswordProtected"), QStringLiteral("Yes"), false);
    basic->setPropertyValue(QStringLiteral("Password"), QStringLiteral("lower"), false);
    basic->setPropertyValue(QStringLiteral("VerifyPassword"), QStringLiteral("lower"), false);
    const QString archive = saveTemp(window());
    QVERIFY(!archive.isEmpty());
    // The names can be listed without a password, so this needs none; the ending 1 marks an
    // encrypted entry.
    const QStringList entries = pythonEntries(archive);
    QVERIFY(!entries.isEmpty());
    for (const QString &entry : entries)
        QVERIFY2(entry.endsWith(QLatin1String(" 1")), qPrintable(entry));
    // Encrypted with the server's archive password; the author password is
    // stored hashed only.
    const QByteArray manifest = zipEntry(archive, QStringLiteral("manifest.xml"), DVCore::ScriptPackageManager::archivePassword());
    QVERIFY2(manifest.contains("<ScripterPassword>pbkdf2-sha256$"), manifest.constData());
    QVERIFY(!manifest.contains(">lower<"));
    QVERIFY(DVCore::ScriptPackageManager::isValidPackage(archive, m_root->path()));

    const QString copy = m_root->filePath(QStringLiteral("Locked.sscript"));
    QVERIFY(QFile::copy(archive, copy));
    // The wrong spelling comes first, so the refused attempt can't profit from a window that
    // already has the package. It differs from the right one by case alone, which shows that the
    // comparison respects case.
    for (const QString &typed : {QStringLiteral("LOWER"), QStringLiteral("lower")}) {
        QStringList boxes;
        // Two kinds of modal widgets can appear: the password dialog, and after a wrong password
        // the message box. One driver handles both, so it counts 2 for the refused attempt and 1
        // for the accepted one.
        ModalDriver driver([&](QWidget *modal) {
            if (auto *dialog = qobject_cast<PasswordDialog *>(modal)) {
                // Typed and clicked like a user would, because the OK button stays disabled until
                // there is text. `typed` is captured by reference; the driver lives inside the
                // loop body, so it sees the value of its own round.
                QTest::keyClicks(dialog->lineEdit(), typed);
                TestSupport::saveScreenshot(dialog, QStringLiteral("password-dialog"));
                QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
                return true;
            }
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes << box->windowTitle() + QLatin1Char('/') + box->text();
                box->accept();
                return true;
            }
            return false;
        });
        const bool opened = m_core->packageProcessor()->openPackage(copy, nullptr);
        QCOMPARE(opened, typed == QLatin1String("lower"));
        QCOMPARE(driver.handled(), opened ? 1 : 2);
        // The list is filled by the driver while openPackage() is still running. Since the call
        // returns after the box is closed, it can be read here.
        if (!opened)
            QCOMPARE(boxes, QStringList{QStringLiteral("Password error/ Invalid password, the script can not be opened.")});
    }
    ScripterWindow *opened = windowFor(m_core.get(), copy);
    QVERIFY(opened);
    DeclarationItem *read = opened->declaration()->basicItem();
    QCOMPARE(prop(read, QStringLiteral("PasswordProtected")), QStringLiteral("Yes"));
    // The password itself can't be restored from its hash, so the pane shows none. The package is
    // nevertheless known to be protected, and the save below must not take the empty field for a
    // wish to drop or change the password.
    QCOMPARE(prop(read, QStringLiteral("Password")), QString());
    // Saved again untouched: still protected by the same password.
    QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
    // Read with the server-side class and not with the window, so the check concerns what was
    // written to disk.
    DVCore::ScriptPackageDeclaration again(copy, m_root->path());
    QVERIFY(again.checkPassword(QStringLiteral("lower")));
    QVERIFY(!again.checkPassword(QStringLiteral("LOWER")));
}

void tst_ScripterPackage::olderClearPassword()
{
    const QString folder = m_root->makeFolder(QStringLiteral("old"));
    // A manifest whose password element holds the text itself and no hash. Such packages must
    // still open, and the next save replaces the text by a hash of the same password.
    QVERIFY(writeFile(folder + "/manifest.xml",
                      "<Manifest><ScripterInstanceName>Old</ScripterInstanceName>"
                      "<ScripterPassword>clear</ScripterPassword><ScriptDeclarationFile>Old.xml</ScriptDeclarationFile>"
                      "<ScriptProgramFiles><ScriptProgramFile ScriptLanguage=\"JavaScript\">Old.js</ScriptProgramFile>"
                      "</ScriptProgramFiles></Manifest>"));
    QVERIFY(writeFile(folder + "/Old.js", "function jobArrived(s, job) {}"));
    QVERIFY(writeFile(folder + "/Old.xml", "<Object><ElementFields><Name>Old</Name></ElementFields></Object>"));
    const QString archive = m_root->filePath(QStringLiteral("Old.sscript"));
    // Locked with the archive password like other protected packages, so the loader can read the
    // manifest before anyone is asked.
    QVERIFY(makeZip(archive, {folder + "/manifest.xml", folder + "/Old.js", folder + "/Old.xml"},
                    DVCore::ScriptPackageManager::archivePassword()));
    // Fills the dialog directly and accepts it. Returning false for other widgets leaves them
    // alone, so an unexpected box is not clicked away unnoticed.
    ModalDriver driver([](QWidget *modal) {
        auto *dialog = qobject_cast<PasswordDialog *>(modal);
        if (!dialog)
            return false;
        dialog->lineEdit()->setText(QStringLiteral("clear"));
        dialog->accept();
        return true;
    });
    QVERIFY(m_core->packageProcessor()->openPackage(archive, nullptr));
    ScripterWindow *opened = windowFor(m_core.get(), archive);
    QVERIFY(opened);
    QCOMPARE(prop(opened->declaration()->basicItem(), QStringLiteral("Password")), QString());
    QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
    const QByteArray manifest = zipEntry(archive, QStringLiteral("manifest.xml"), DVCore::ScriptPackageManager::archivePassword());
    QVERIFY2(manifest.contains("pbkdf2-sha256$"), manifest.constData());
    // Cuts the stored hash out of the manifest: "<ScripterPassword>" is 18 characters long, so the
    // text starts 18 behind the tag's position and ends before the next "<". That the old password
    // passes against it shows that the save hashed the right text.
    QVERIFY(DVCore::ScriptPackageManifest::checkPassword(
        QString::fromUtf8(manifest.mid(manifest.indexOf("<ScripterPassword>") + 18).split('<').first()),
        QStringLiteral("clear")));
}

void tst_ScripterPackage::loaderPasswordsAndNames()
{
    const QString folder = m_root->makeFolder(QStringLiteral("l"));
    // The icon named here is not put into the archives. That does not fail the load: the package
    // opens and iconPath() is empty.
    QVERIFY(writeFile(folder + "/manifest.xml",
                      "<Manifest><ScripterInstanceName>L</ScripterInstanceName><ScriptDeclarationFile>L.xml</ScriptDeclarationFile>"
                      "<ScriptIconFile>missing.png</ScriptIconFile></Manifest>"));
    QVERIFY(writeFile(folder + "/L.xml", "<Object><ElementFields/></Object>"));
    const QString plain = m_root->filePath(QStringLiteral("plain.sscript"));
    const QString archivePassword = m_root->filePath(QStringLiteral("archive.sscript"));
    const QString other = m_root->filePath(QStringLiteral("other.sscript"));
    // Three archives of the same two files: not encrypted, encrypted with the program's archive
    // password, and with a foreign one. The loader opens the first two without asking and refuses
    // the third.
    QVERIFY(makeZip(plain, {folder + "/manifest.xml", folder + "/L.xml"}));
    QVERIFY(makeZip(archivePassword, {folder + "/manifest.xml", folder + "/L.xml"}, DVCore::ScriptPackageManager::archivePassword()));
    QVERIFY(makeZip(other, {folder + "/manifest.xml", folder + "/L.xml"}, QStringLiteral("other")));
    ScriptPackageLoader a(nullptr);
    QVERIFY(a.load(plain));
    QCOMPARE(a.iconPath(), QString());
    // A field that does not exist gives an empty string, and so does a section that is absent from
    // the declaration ("ConnectionFields") or unknown altogether ("Other").
    QCOMPARE(a.getDeclarationField(QStringLiteral("ConnectionFields"), QStringLiteral("x")), QString());
    QCOMPARE(a.getDeclarationField(QStringLiteral("Other"), QStringLiteral("x")), QString());
    QVERIFY(ScriptPackageLoader(nullptr).load(archivePassword));
    QVERIFY(!ScriptPackageLoader(nullptr).load(other));
    // Its extraction folder is gone after the load.
    QCOMPARE(QDir(m_core->tempFolder()).entryList({QStringLiteral("plain*")}, QDir::Dirs), QStringList());

    // A manifest name that leaves the package fails the load.
    QVERIFY(writeFile(folder + "/manifest.xml",
                      "<Manifest><ScriptDeclarationFile>../L.xml</ScriptDeclarationFile></Manifest>"));
    // Packed without an entry at that place, since zip stores bare names here. The refusal
    // concerns the name in the manifest: "../L.xml" would lead out of the folder the package is
    // unpacked to.
    const QString escaping = m_root->filePath(QStringLiteral("escape.sscript"));
    QVERIFY(makeZip(escaping, {folder + "/manifest.xml", folder + "/L.xml"}));
    QVERIFY(!ScriptPackageLoader(nullptr).load(escaping));

    // A parse error names the package with underscores for commas.
    QVERIFY(writeFile(folder + "/manifest.xml", "<Manifest><ScriptDeclarationFile>L.xml</Script"));
    const QString broken = m_root->filePath(QStringLiteral("a,b.sscript"));
    QVERIFY(makeZip(broken, {folder + "/manifest.xml", folder + "/L.xml"}));
    TestSupport::LogCapture log;
    QVERIFY(!ScriptPackageLoader(ScripterCore::logInterface()).load(broken));
    const QString text = QStringLiteral("Parse error in manifest from package '%11': line %12, column %13, message '%14'");
    QVERIFY(log.waitFor(text));
    // The message's values travel as one text separated by commas. A comma inside the package's
    // path would shift the line, column and message behind it, so "a,b.sscript" is written as
    // "a_b.sscript". The comma at the end of the expected start proves that the path is the first
    // value.
    QVERIFY(log.find(text).argument.startsWith(m_root->filePath(QStringLiteral("a_b.sscript,"))));
}

void tst_ScripterPackage::fixtureAndUnarchived()
{
    // "X.sfixture" opens "X.sscript".
    DeclarationItem *basic = window()->declaration()->basicItem();
    basic->setPropertyValue(QStringLiteral("Name"), QStringLiteral("X"), false);
    const QString archive = saveTemp(window());
    const QString x = m_root->filePath(QStringLiteral("X.sscript"));
    QVERIFY(QFile::copy(archive, x));
    // One byte, so no readable archive. The file is there for two checks: opening has to mention
    // it, and a later save must not overwrite it silently.
    QVERIFY(writeFile(m_root->filePath(QStringLiteral("X.sfixture")), "f"));
    {
        // A fixture that can't be read is said.
        BoxAnswerer answers(QMessageBox::Ok, QStringLiteral("unreadable-fixture"));
        // The user opens the fixture but gets the package of the same base name. The unreadable
        // fixture leads to a box, while the package itself still opens, so the call returns true.
        QVERIFY(m_core->packageProcessor()->openPackage(m_root->filePath(QStringLiteral("X.sfixture")), nullptr));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("File open error")});
        QVERIFY2(answers.texts().value(0).contains(QStringLiteral("The fixture '%1' of the script package could not be read")
                                                       .arg(m_root->filePath(QStringLiteral("X.sfixture")))),
                 qPrintable(answers.texts().value(0)));
    }
    ScripterWindow *opened = windowFor(m_core.get(), x);
    QVERIFY(opened);
    {
        BoxAnswerer answers(QMessageBox::Ok);
        // Neither a Y.sfixture nor a Y.sscript exists, so there is nothing to fall back on and the
        // open fails.
        QVERIFY(!m_core->packageProcessor()->openPackage(m_root->filePath(QStringLiteral("Y.sfixture")), nullptr));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("File open error")});
    }

    // A folder "Pkg" with an empty "Pkg.sscript", its package protected:
    // no password question.
    DeclarationItem *protectedBasic = opened->declaration()->basicItem();
    protectedBasic->setPropertyValue(QStringLiteral("PasswordProtected"), QStringLiteral("Yes"), false);
    protectedBasic->setPropertyValue(QStringLiteral("Password"), QStringLiteral("pw"), false);
    protectedBasic->setPropertyValue(QStringLiteral("VerifyPassword"), QStringLiteral("pw"), false);
    {
        // The fixture it could not read is not replaced unasked: cancelled,
        // nothing is written; answered, it is.
        const QByteArray before = readFile(x);
        {
            BoxAnswerer cancel(QMessageBox::Cancel, QStringLiteral("unreadable-fixture-replace"));
            // The question comes before the first write. That is why the package is compared too:
            // after Cancel both files have to be as they were.
            QVERIFY(!m_core->packageProcessor()->savePackage(opened, SaveNormal));
            QCOMPARE(cancel.titles(), QStringList{QStringLiteral("Save")});
        }
        QCOMPARE(readFile(m_root->filePath(QStringLiteral("X.sfixture"))), QByteArray("f"));
        QCOMPARE(readFile(x), before);
        BoxAnswerer replace(QMessageBox::Yes);
        QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
        QCOMPARE(replace.titles(), QStringList{QStringLiteral("Save")});
        // "PK" is how a zip archive begins. It shows that the one-byte file was replaced by a real
        // fixture.
        QVERIFY(readFile(m_root->filePath(QStringLiteral("X.sfixture"))).startsWith("PK"));
    }
    const QString pkg = m_root->makeFolder(QStringLiteral("Pkg"));
    // Unpacks the package into a folder, the form in which it can be kept under version control.
    // The archive became protected with the save above, so unzip needs the archive password. With
    // `-q` it prints nothing when it succeeds.
    QVERIFY(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-P"), DVCore::ScriptPackageManager::archivePassword(),
                                              x, QStringLiteral("-d"), pkg})
                .isEmpty());
    // In folder form the files carry the name of the marker. Everything called "X.something" is
    // renamed accordingly: mid(1) of "X.js" is ".js", which gives "Pkg.js". The manifest keeps its
    // fixed name.
    for (const QString &name : QDir(pkg).entryList(QDir::Files)) {
        if (name.startsWith(QLatin1String("X.")))
            QVERIFY(QFile::rename(pkg + '/' + name, pkg + "/Pkg" + name.mid(1)));
    }
    QVERIFY(QFile::remove(pkg + "/Pkg.sscript"));
    QVERIFY(writeFile(pkg + "/Pkg.sscript", QByteArray()));
    QByteArray manifest = readFile(pkg + "/manifest.xml");
    // The manifest refers to the files by name, so it has to follow the renaming. The pattern
    // includes the dot, which leaves a plain X, such as one in the instance name, untouched.
    manifest.replace("X.", "Pkg.");
    QVERIFY(writeFile(pkg + "/manifest.xml", manifest));
    // Things in the folder that do not belong to the package. A save that replaced the folder as a
    // whole would wipe them out, so they are checked again afterwards.
    QVERIFY(QDir().mkpath(pkg + "/.svn"));
    QVERIFY(QDir().mkpath(pkg + "/.git"));
    QVERIFY(writeFile(pkg + "/notes.txt", "mine"));
    // Acts on nothing; it only counts the ticks at which a password dialog is up. A count of 0
    // after the open shows that the folder form asks for no password, although its manifest holds
    // one.
    ModalDriver noDialog([](QWidget *modal) { return qobject_cast<PasswordDialog *>(modal) != nullptr; });
    QVERIFY(m_core->packageProcessor()->openPackage(pkg + "/Pkg.sscript", nullptr));
    QCOMPARE(noDialog.handled(), 0);
    ScripterWindow *unarchived = windowFor(m_core.get(), pkg + "/Pkg.sscript");
    QVERIFY(unarchived);
    QVERIFY(unarchived->openedUnarchived());
    // The name comes from the declaration, which still says X; the folder's name does not replace
    // it.
    QCOMPARE(unarchived->declaration()->packageName(), QStringLiteral("X"));
    unarchived->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* new */ }"));
    QVERIFY(m_core->packageProcessor()->savePackage(unarchived, SaveNormal));
    QVERIFY(readFile(pkg + "/Pkg.js").contains("/* new */"));
    QVERIFY(QFileInfo(pkg + "/.svn").isDir());
    QVERIFY(QFileInfo(pkg + "/.git").isDir());
    QCOMPARE(readFile(pkg + "/notes.txt"), QByteArray("mine"));
    // The save writes the package's files in place and keeps the marker empty. A marker with
    // content would no longer identify the folder form.
    QCOMPARE(readFile(pkg + "/Pkg.sscript"), QByteArray());
    QVERIFY(QFileInfo(pkg + "/Pkg.xml").isFile());

    // An empty file that marks nothing.
    QVERIFY(writeFile(pkg + "/Other.sscript", QByteArray()));
    BoxAnswerer answers(QMessageBox::Ok);
    QVERIFY(!m_core->packageProcessor()->openPackage(pkg + "/Other.sscript", nullptr));
    QCOMPARE(answers.texts(), QStringList{QStringLiteral(" Unarchived Script Package 'Other.sscript' is not valid! ")});
}

void tst_ScripterPackage::failedSaveKeepsOldFile()
{
    const QString folder = m_root->makeFolder(QStringLiteral("ro"));
    const QString target = folder + QStringLiteral("/Kept.sscript");
    const SaveChooser chooser([&](const QString &) { return target; });
    QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveAs));
    QCOMPARE(QDir::fromNativeSeparators(window()->packagePath()), target);
    const QByteArray before = readFile(target);
    QVERIFY(before.startsWith("PK"));
    window()->javaScriptEditor()->setText(QStringLiteral("function changed() {}"));
    // No working folder can be made in the temporary folder: the save is
    // put together beside its target, and nothing of that is left there.
    const QString temp = m_core->tempFolder();
    // Putting a file where the temporary folder belongs makes creating anything below it fail for
    // every user. Taking away write permission would not do, since an administrator account
    // ignores it.
    QVERIFY(QDir(temp).removeRecursively());
    QVERIFY(writeFile(temp, "not a folder"));
    {
        BoxAnswerer answers(QMessageBox::Ok);
        QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveNormal));
        QCOMPARE(answers.titles(), QStringList());
    }
    // Lists hidden files too, so a leftover working folder with a leading dot would be found. The
    // list comes sorted by name, which puts "Kept.sfixture" before "Kept.sscript".
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("Kept.sfixture"), QStringLiteral("Kept.sscript")}));
    // Where the target's folder can't take the work either (it is gone
    // meanwhile), the save fails before the target.
    window()->javaScriptEditor()->setText(QStringLiteral("function changedAgain() {}"));
    // The state after the successful save, taken from the target just before its folder is moved
    // away. The failing save is measured against this one.
    const QByteArray saved = readFile(target);
    const QString moved = m_root->filePath(QStringLiteral("moved"));
    // With the temporary folder blocked and the target's folder renamed, both places for putting
    // the package together are gone. The file moved along and can be inspected under its new path.
    QVERIFY(QDir().rename(folder, moved));
    BoxAnswerer answers(QMessageBox::Ok);
    QVERIFY(!m_core->packageProcessor()->savePackage(window(), SaveNormal));
    QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
    QVERIFY2(answers.texts().value(0).startsWith(QStringLiteral("Script package 'Kept.sscript' could not be saved.")),
             qPrintable(answers.texts().value(0)));
    // The blocking file is taken away and the folder made again, because the loader behind
    // storedProgramOf() unpacks into the core's temporary folder.
    QVERIFY(QFile::remove(temp));
    QVERIFY(QDir().mkpath(temp));
    // The failed save must not create the target's folder again by itself.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(readFile(moved + QStringLiteral("/Kept.sscript")), saved);
    // The failure is shown in three ways: the box, the editor's status bar, and the window that
    // stays marked as modified, so closing it still counts as losing work.
    QCOMPARE(window()->javaScriptEditor()->statusBar()->currentMessage(),
             QStringLiteral("Script package 'Kept.sscript' could not be saved; see message log for more information"));
    QVERIFY(window()->isWindowModified());
    QVERIFY(before.startsWith("PK"));
    QVERIFY(storedProgramOf(moved + QStringLiteral("/Kept.sscript")).contains(QStringLiteral("function changed")));
}

void tst_ScripterPackage::failedPartKeepsOldPackage_data()
{
    QTest::addColumn<bool>("unarchived");
    QTest::addColumn<QString>("blocked"); // the file that gets a folder in its place
    // `blocked` is a path below the test's root. Without a slash it lies beside the package, with
    // "Pkg/" in front it is one of the files inside the unpacked folder.
    QTest::newRow("fixture") << false << "Pkg.sfixture";
    QTest::newRow("declaration of an unarchived package") << true << "Pkg/Pkg.xml";
    QTest::newRow("fixture of an unarchived package") << true << "Pkg.sfixture";
}

void tst_ScripterPackage::failedPartKeepsOldPackage()
{
    // A saved package, then a change that can't be saved as a whole: a
    // folder sits where one of its files goes. The old package stays, the
    // user is told which file and why, and the window keeps its marks.
    QFETCH(bool, unarchived);
    QFETCH(QString, blocked);
    window()->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Pkg"), false);
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* old */ }"));
    const QString archive = m_root->filePath(QStringLiteral("Pkg.sscript"));
    {
        const SaveChooser chooser([&](const QString &) { return archive; });
        QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveAs));
    }
    ScripterWindow *target = window();
    // The files that exist before the failing save and have to keep their bytes. A row may block
    // one of them; readFile() then answers "<missing>" before and after, and the comparison still
    // holds.
    QStringList kept = {archive, m_root->filePath(QStringLiteral("Pkg.sfixture"))};
    if (unarchived) {
        const QString folder = m_root->makeFolder(QStringLiteral("Pkg"));
        // Turns the saved archive into folder form: unpack, then make sure that the marker is an
        // empty file. It is opened in a second window, and the rest of the test works on that one.
        QVERIFY(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), folder}).isEmpty());
        QVERIFY(QFile::remove(folder + QStringLiteral("/Pkg.sscript")));
        QVERIFY(writeFile(folder + QStringLiteral("/Pkg.sscript"), QByteArray()));
        QVERIFY(m_core->packageProcessor()->openPackage(folder + QStringLiteral("/Pkg.sscript"), nullptr));
        target = windowFor(m_core.get(), folder + QStringLiteral("/Pkg.sscript"));
        QVERIFY(target && target->openedUnarchived());
        kept = QStringList{folder + QStringLiteral("/Pkg.js"), folder + QStringLiteral("/manifest.xml")};
    }
    const QString place = m_root->filePath(blocked);
    // A folder at the file's place can't be replaced by writing or renaming a file over it.
    // Removing a file that does not exist fails harmlessly, so this works for rows where the place
    // is free.
    QFile::remove(place);
    QVERIFY(QDir().mkpath(place));
    QMap<QString, QByteArray> before;
    for (const QString &path : std::as_const(kept))
        before.insert(path, readFile(path));
    target->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* new */ }"));
    target->setWindowModified(true);

    // A folder put inside a package folder changes it on disk: that save
    // asks first (answered Overwrite here).
    const bool inside = unarchived && blocked.contains(QLatin1Char('/'));
    // Yes is the button that overwrites in the question about a changed package. The box reporting
    // the failure is closed by the same answerer.
    BoxAnswerer answers(inside ? QMessageBox::Yes : QMessageBox::Ok);
    QVERIFY(!m_core->packageProcessor()->savePackage(target, SaveNormal));
    for (const QString &path : std::as_const(kept))
        QVERIFY2(readFile(path) == before.value(path), qPrintable(path));
    // In this case two boxes came: the question and then the error. The first is checked and
    // dropped, so that the common checks below find the error in front.
    if (inside) {
        QCOMPARE(answers.titles().value(0), QStringLiteral("Package changed on disk"));
        answers.dropFirst();
    }
    QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
    const QString text = answers.texts().value(0);
    // The message has to name the exact file and the reason; "could not be saved" alone would not
    // tell the user what to clear away.
    QVERIFY2(text.contains(QDir::toNativeSeparators(place)) && text.contains(QStringLiteral("a folder is in its place")),
             qPrintable(text));
    QVERIFY(target->javaScriptEditor()->statusBar()->currentMessage() != QStringLiteral("Script package was saved successfully"));
    QVERIFY(target->isWindowModified());
    QVERIFY(QFileInfo(place).isDir());
    // Nothing of the save is left beside the targets.
    for (const QString &path : std::as_const(kept)) {
        // Working files are expected to be called like their target plus a dot and more, such as
        // "Pkg.js.tmp" beside "Pkg.js". The dot in the prefix matters: "Pkg.sfixture" is no
        // leftover of "Pkg.sscript".
        const QFileInfo info(path);
        for (const QString &name : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!name.startsWith(info.fileName() + QLatin1Char('.')), qPrintable(name));
    }
}

void tst_ScripterPackage::unwrittenPackageFilesAreNamed_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::newRow("declaration") << "Pkg.xml";
    QTest::newRow("marker") << "Pkg.sscript";
    QTest::newRow("manifest") << "manifest.xml";
}

void tst_ScripterPackage::unwrittenPackageFilesAreNamed()
{
    // A package file that could not be written is not just left out of the
    // list: the caller is told, so that the save fails.
    QFETCH(QString, blocked);
    const QString folder = m_root->makeFolder(QStringLiteral("files"));
    // mkpath() creates a folder with the name of the file that is to be written, which makes that
    // one write fail and leaves the others possible.
    QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + blocked));
    QVERIFY(window()->saveScripts(QStringLiteral("Pkg"), folder));
    bool protectedPackage = false;
    QString error;
    QString writeError;
    // The write error has an output of its own, separate from `error`. Which of the three files is
    // blocked does not matter to the caller: the path and the reason arrive in the same way.
    window()->declaration()->getPackageFilesList(QStringLiteral("Pkg"), folder, protectedPackage, error, &writeError);
    QVERIFY2(writeError.contains(QDir::toNativeSeparators(folder + QLatin1Char('/') + blocked))
                 && writeError.contains(QStringLiteral("a folder is in its place")),
             qPrintable(writeError));
    // With the way clear everything is written.
    QVERIFY(QDir(folder + QLatin1Char('/') + blocked).removeRecursively());
    // The same string is passed in again, still holding the first error. That it is empty
    // afterwards shows that the call clears it, so a caller can reuse the variable.
    window()->declaration()->getPackageFilesList(QStringLiteral("Pkg"), folder, protectedPackage, error, &writeError);
    QVERIFY2(writeError.isEmpty(), qPrintable(writeError));
}

void tst_ScripterPackage::openAndSaveEdges()
{
    PackageProcessor *processor = m_core->packageProcessor();
    {
        BoxAnswerer answers(QMessageBox::Ok);
        // The text is compared as a whole, including the path, so the user sees which file was
        // meant.
        QVERIFY(!processor->openPackage(m_root->filePath(QStringLiteral("none.sscript")), nullptr));
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("File %1 not exist.").arg(m_root->filePath(QStringLiteral("none.sscript")))});
    }
    {
        // Not a zip archive at all.
        QVERIFY(writeFile(m_root->filePath(QStringLiteral("junk.sscript")), "junk"));
        BoxAnswerer answers(QMessageBox::Ok);
        QVERIFY(!processor->openPackage(m_root->filePath(QStringLiteral("junk.sscript")), nullptr));
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("The script package 'junk.sscript' could not be opened.\n\nIt can't be unpacked: it is "
                                                             "no script package archive, or it is damaged.")});
    }
    {
        // A manifest that names a file outside the package: the box says so.
        const QString manifest = m_root->writeFile(QStringLiteral("parts/manifest.xml"),
                                                   "<Manifest><ScripterInstanceName>Bad</ScripterInstanceName>"
                                                   "<ScriptPackageFormatVersion>1.0</ScriptPackageFormatVersion>"
                                                   "<ScripterPassword/><ScriptDeclarationFile>../outside.xml"
                                                   "</ScriptDeclarationFile></Manifest>");
        const QString bad = m_root->filePath(QStringLiteral("bad.sscript"));
        // Made with the product's own writer from the manifest alone; `false` leaves it
        // unprotected.
        QVERIFY(DVCore::ScriptPackageManager::createPackage(bad, {manifest}, false));
        BoxAnswerer answers(QMessageBox::Ok, QStringLiteral("refused-package"));
        QVERIFY(!processor->openPackage(bad, nullptr));
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("The script package 'bad.sscript' could not be opened.\n\nIts manifest names the "
                                                             "declaration '../outside.xml', which is no file inside the package.")});
    }
    // Saving a new package asks where, starting beside the last save with
    // the package's name; a name without extension gets ".sscript".
    const QString last = m_root->makeFolder(QStringLiteral("last"));
    // The setting holds the path of a package, of which the folder counts. "Old.sscript" does not
    // exist; the dialog is offered the folder joined with the new package's name.
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTSAVEPATH, last + QStringLiteral("/Old.sscript"));
    window()->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Fresh"), false);
    QString start;
    // Records the offered path and answers with a name that lacks the suffix, as a user might type
    // it.
    const SaveChooser chooser([&](const QString &offered) {
        start = offered;
        return last + QStringLiteral("/Chosen");
    });
    QVERIFY(processor->savePackage(window(), SaveNormal));
    QCOMPARE(start, last + QStringLiteral("/Fresh.sscript"));
    const QString saved = last + QStringLiteral("/Chosen.sscript");
    QCOMPARE(QDir::fromNativeSeparators(window()->packagePath()), saved);
    QVERIFY(!window()->isNew());
    // A save puts the package in front of the recent list, under its final name with the suffix.
    QCOMPARE(ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList().value(0), saved);
    // Saved again (no dialog), and opened again: its window comes forward.
    QVERIFY(processor->savePackage(window(), SaveNormal));
    // Still one question after two saves: the second went to the path the window now has.
    QCOMPARE(chooser.handled(), 1);
    const int windows = processor->windows().size();
    // Minimised first, so that coming forward can be seen in the window state. The number of
    // windows stays the same, since the package is already open.
    window()->showMinimized();
    QVERIFY(processor->openPackage(saved, nullptr));
    QCOMPARE(processor->windows().size(), windows);
    QVERIFY(!(window()->windowState() & Qt::WindowMinimized));
    // The archive layer refuses a list with a missing file.
    QVERIFY(!PackageProcessor::createPackage(m_root->filePath(QStringLiteral("x.sscript")), {m_root->filePath(QStringLiteral("gone"))}, false));
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("x.sscript"))));
}

void tst_ScripterPackage::cutCopyPasteAndModifiers()
{
    Declaration *pane = window()->declaration();
    DeclarationTree *tree = pane->tree();
    // Two element properties and one connection property, so that the selection can be tried
    // within a group and across groups.
    DeclarationItem *a = addProperty(window(), pane->elementRoot(), QStringLiteral("A"));
    DeclarationItem *b = addProperty(window(), pane->elementRoot(), QStringLiteral("B"));
    DeclarationItem *c = addProperty(window(), pane->connectionRoot(), QStringLiteral("C"));
    pane->elementRoot()->setExpanded(true);
    pane->connectionRoot()->setExpanded(true);
    window()->declarationDock()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(a).center());
    QVERIFY(a->isSelected());
    // A property of the other group is refused with a modifier.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, tree->visualItemRect(c).center());
    QVERIFY(!c->isSelected());
    QVERIFY(a->isSelected());
    // Selected by code and not by a click; both A and B are then affected by Copy.
    b->setSelected(true);
    QCOMPARE(tree->getAffectedItemsForAction(tree->actionCopy()).size(), 2);
    tree->updateActionsEnabling();
    QVERIFY(tree->actionCopy()->isEnabled());
    tree->actionCopy()->trigger();
    tree->clearSelection();
    // The target group is made current before pasting. Copies come in at its front in their old
    // order, before C, and take on the kind of the group they land in.
    tree->setCurrentItem(pane->connectionRoot());
    tree->actionPaste()->trigger();
    QCOMPARE(shape(pane->connectionRoot()), QStringLiteral("Outgoing Connections Properties(A_Copy B_Copy C)"));
    QCOMPARE(pane->connectionRoot()->child(0)->type(), int(DeclConnectionProperty));
    // Cut and paste moves the items themselves.
    tree->clearSelection();
    b->setSelected(true);
    // A cut item leaves the tree at once. Pasted with A current it comes back behind A under its
    // own name, without "_Copy", because it is the same item that moves.
    tree->actionCut()->trigger();
    QCOMPARE(shape(pane->elementRoot()), QStringLiteral("Flow Element Properties(A)"));
    tree->setCurrentItem(a);
    tree->actionPaste()->trigger();
    QCOMPARE(shape(pane->elementRoot()), QStringLiteral("Flow Element Properties(A B)"));
}

void tst_ScripterPackage::appleScriptCompile()
{
    DeclarationItem *basic = window()->declaration()->basicItem();
    basic->setPropertyValue(QStringLiteral("IncludeAppleScript"), QStringLiteral("Yes"), false);
    // The spelling is irregular on purpose: capitals and several blanks in the `tell` line. The
    // compiler has to receive a normalised line with the service's name, while the source stored
    // in the package keeps the text as typed.
    window()->appleScriptEditor()->editor()->setPlainText(
        QStringLiteral("on jobarrived(s, j)\n tell APPLICATION   \"current_wendro_server\"\n end tell\nend jobarrived\n"));
    // The counter is static and runs on over the whole process, so the test compares against its
    // value here and not against fixed numbers.
    const int before = AppleScriptCompiler::startedRuns();
    const QString archive = saveTemp(window());
    QVERIFY(!archive.isEmpty());
    QCOMPARE(AppleScriptCompiler::startedRuns(), before + 1);
    QVERIFY(zipNames(archive).contains(QStringLiteral("CompiledAppleScript.scpt")));
    const QByteArray compiled = zipEntry(archive, QStringLiteral("CompiledAppleScript.scpt"));
    QVERIFY2(compiled.contains("tell application \"Lomvard_Service\""), compiled.constData());
    // The source goes in beside the compiled script under the archive's base name; this is the
    // copy the editor loads again.
    const QByteArray program = zipEntry(archive, QFileInfo(archive).baseName() + QStringLiteral(".scpt"));
    QVERIFY(program.contains("current_wendro_server"));
    QVERIFY(zipEntry(archive, QStringLiteral("manifest.xml")).contains("<AppleBinary>CompiledAppleScript.scpt</AppleBinary>"));
    DVCore::ScriptPackageDeclaration server(archive, m_root->path());
    // JavaScript is included by default and AppleScript was added: 1 | 4 = 5.
    QCOMPARE(server.getScriptLanguages(), 1 | 4);
    QCOMPARE(server.getFunctionsList(), QStringList{QStringLiteral("jobarrived")});
    // Unchanged: no second compilation.
    QVERIFY(!saveTemp(window()).isEmpty());
    QCOMPARE(AppleScriptCompiler::startedRuns(), before + 1);
    // Reopened: the compiled script comes along and is reused.
    const QString copy = m_root->filePath(QStringLiteral("Apple.sscript"));
    QVERIFY(QFile::copy(archive, copy));
    QVERIFY(m_core->packageProcessor()->openPackage(copy, nullptr));
    ScripterWindow *opened = windowFor(m_core.get(), copy);
    QVERIFY(opened);
    QVERIFY(!opened->appleBinaryPath().isEmpty());
    QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
    QCOMPARE(AppleScriptCompiler::startedRuns(), before + 1);
    // An edit compiles again.
    QTest::keyClicks(opened->appleScriptEditor()->editor(), "-- x");
    QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
    QCOMPARE(AppleScriptCompiler::startedRuns(), before + 2);
}

void tst_ScripterPackage::appleScriptFailures_data()
{
    QTest::addColumn<QString>("compiler");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("error");
    // Three ways to get no compiled script: the compiler reports an error, can't be started, or
    // does not end. The last column is the argument of the log message; for the first row it is
    // the compiler's own output with its newline.
    QTest::newRow("errs") << FAKE_OSACOMPILE << "syntax error" << "syntax error: Expected end of line but found identifier.\n";
    QTest::newRow("never starts") << "/nonexistent/osacompile" << "on run\nend run" << "Can't start osacompile";
    QTest::newRow("hangs") << FAKE_OSACOMPILE << "compile forever" << "osacompile did not finish within 300 ms";
}

void tst_ScripterPackage::appleScriptFailures()
{
    QFETCH(QString, compiler);
    QFETCH(QString, program);
    QFETCH(QString, error);
    AppleScripting::setCompilerProgram(compiler);
    // The short second wait keeps the hanging row quick. Its 300 ms appear in the expected
    // message, so both places have to be changed together.
    AppleScriptCompiler::setWaits(2000, 300);
    DeclarationItem *basic = window()->declaration()->basicItem();
    basic->setPropertyValue(QStringLiteral("IncludeAppleScript"), QStringLiteral("Yes"), false);
    window()->appleScriptEditor()->editor()->setPlainText(program);
    TestSupport::LogCapture log;
    const SaveChooser chooser([&](const QString &) { return m_root->filePath(QStringLiteral("Failing")); });
    // A failed compilation does not fail the save. The package is written with the source text, so
    // no work is lost, but without the compiled file and without its name in the manifest, which
    // would otherwise point at nothing.
    QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveAs));
    const QString archive = m_root->filePath(QStringLiteral("Failing.sscript"));
    QVERIFY(QFileInfo(archive).isFile());
    QVERIFY(!zipNames(archive).contains(QStringLiteral("CompiledAppleScript.scpt")));
    QVERIFY(!zipEntry(archive, QStringLiteral("manifest.xml")).contains("CompiledAppleScript"));
    QVERIFY(log.waitFor(QStringLiteral("Error while executing AppleScript: %1")));
    QCOMPARE(log.find(QStringLiteral("Error while executing AppleScript: %1")).argument, error);
    // No path to a compiled script is kept, so a later save can't take an old result for the
    // current text.
    QCOMPARE(window()->appleBinaryPath(), QString());
}

void tst_ScripterPackage::appleScriptCancel()
{
    // The second wait is 600000 ms, ten minutes. The compile can then end in reasonable time
    // through the Cancel button alone, and a test that passes shows that the button works.
    AppleScriptCompiler::setWaits(2000, 600000);
    DeclarationItem *basic = window()->declaration()->basicItem();
    basic->setPropertyValue(QStringLiteral("IncludeAppleScript"), QStringLiteral("Yes"), false);
    window()->appleScriptEditor()->editor()->setPlainText(QStringLiteral("compile forever"));
    ModalDriver canceller([](QWidget *modal) {
        auto *progress = qobject_cast<QProgressDialog *>(modal);
        if (!progress)
            return false;
        TestSupport::saveScreenshot(progress, QStringLiteral("compile-progress"));
        // The dialog creates its button itself, so it is looked up among the children. While there
        // is none, returning false makes the driver come back at the next tick.
        const QList<QPushButton *> buttons = progress->findChildren<QPushButton *>();
        if (buttons.isEmpty())
            return false;
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
        return true;
    });
    const QString archive = saveTemp(window());
    QVERIFY(!archive.isEmpty());
    // Exactly one click was needed. Cancelling ends the compilation but not the save, which
    // returns a package without the compiled script.
    QCOMPARE(canceller.handled(), 1);
    QVERIFY(!zipNames(archive).contains(QStringLiteral("CompiledAppleScript.scpt")));
    QVERIFY(!zipEntry(archive, QStringLiteral("manifest.xml")).contains("CompiledAppleScript"));
    QCOMPARE(window()->appleBinaryPath(), QString());
}

void tst_ScripterPackage::coreActions()
{
    CoreActions *actions = m_core->coreActions();
    UrlCatcher handler;
    QStringList &pages = handler.pages;
    // Registered by scheme, so "https" pages end up in the catcher and no browser starts. The
    // handler object is a local of this test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "open");
    QStringList documents;
    // Documents take another way than web pages. The replacement notes the target with its kind
    // and claims success, so nothing is opened on the machine that runs the test.
    Tamsel::System::setOpener([&](const QString &target, bool isUrl) {
        documents << (isUrl ? QStringLiteral("url:") : QStringLiteral("file:")) + target;
        return true;
    });
    const QList<QAction *> help = actions->helpActions();
    QCOMPARE(help.size(), 9);
    QCOMPARE(help.first()->shortcut(), QKeySequence(QStringLiteral("F1")));
    // The actions 3 to 7 are the ones that open web pages: five triggers, five pages.
    for (int i = 3; i < 8; ++i)
        help.at(i)->trigger();
    QCOMPARE(pages.size(), 5);
    QVERIFY(pages.first().startsWith(QLatin1String("https://")));
    // A help document found in no documentation folder opens nothing.
    QVERIFY(!Tamsel::LangSupport::GetDocumentation(QStringLiteral("wendro_help.htm")).exists());
    // These two refer to help documents. The check above makes sure that the document can't be
    // found, so the empty list below means that a missing file is not handed to the system.
    help.at(0)->trigger();
    help.at(2)->trigger();
    QCOMPARE(documents, QStringList());
    // Both hooks are taken out before the function ends, because they refer to its local objects.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    Tamsel::System::setOpener({});

    // Menus: the Help menu's entries and sub-menus.
    QStringList texts;
    // An entry that opens a sub-menu is listed by the title of that menu, a plain one by its own
    // text, so one list covers the whole Help menu.
    for (QAction *action : actions->helpMenu()->actions())
        texts << (action->menu() ? action->menu()->title() : action->text());
    QCOMPARE(texts, (QStringList{"&Wendro help", "&Release notes", "&License agreement", "R&esources", "S&upport", "About"}));
    // Recent packages: five at most, "&%1 %2".
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST,
                                    QStringList{"/a", "/b", "/c", "/d", "/e", "/f"});
    actions->updateRecentFileActions();
    QCOMPARE(actions->recentActions().at(4)->text(), QStringLiteral("&5 /e"));
    QVERIFY(actions->recentActions().at(4)->isVisible());
    QVERIFY(actions->recentSeparator()->isVisible());
    // The window-less menu bar is never shown.
    QVERIFY(!actions->menuBar()->isVisible());
    QVERIFY(!actions->menuBar()->isWindow() || !actions->menuBar()->isVisible());
    // The signal is sent by hand, so that what is tied to the menu's opening runs without a menu
    // popping up. The help actions must all be enabled afterwards.
    emit actions->helpMenu()->aboutToShow();
    for (QAction *action : help)
        QVERIFY(action->isEnabled());
}

void tst_ScripterPackage::passwordDialog()
{
    // The first argument decides whether the typed text is hidden; the dialog built with `false`
    // further down shows it.
    PasswordDialog dialog(true, window());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Enter password "));
    QCOMPARE(dialog.lineEdit()->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog.okButton()->isEnabled());
    dialog.show();
    // The OK button follows the text in both directions, so an empty password can't be sent, not
    // even after typing and deleting one character.
    QTest::keyClicks(dialog.lineEdit(), "a");
    QVERIFY(dialog.okButton()->isEnabled());
    QTest::keyClick(dialog.lineEdit(), Qt::Key_Backspace);
    QVERIFY(!dialog.okButton()->isEnabled());
    // The height is fixed at the size the layout asks for, so the dialog can grow in width only.
    QCOMPARE(dialog.maximumHeight(), dialog.sizeHint().height());
    PasswordDialog plain(false, window());
    QCOMPARE(plain.lineEdit()->echoMode(), QLineEdit::Normal);
    TestSupport::saveScreenshot(&dialog, QStringLiteral("password-dialog-empty"));
}

void tst_ScripterPackage::packageNamesKeepTheirFixture_data()
{
    QTest::addColumn<QString>("path"); // below the test's root
    // The fixture's name is made from the package's by exchanging the suffix. These rows cover the
    // cases where that could go astray: a suffix in other letter case, and a folder that has
    // ".sscript" inside its own name and must not be touched.
    QTest::newRow("lower case") << "X.sscript";
    QTest::newRow("upper case") << "X.SSCRIPT";
    QTest::newRow("mixed case") << "X.Sscript";
    QTest::newRow("folder named like a package") << "v1.sscript.d/X.sscript";
}

void tst_ScripterPackage::packageNamesKeepTheirFixture()
{
    // Saved, edited, saved again and reopened: the package and its fixture
    // beside it, named from the package's own name, both come back.
    QFETCH(QString, path);
    const QString target = m_root->filePath(path);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    // Whatever the case of the package's suffix, the fixture is expected with a lower-case one, in
    // the same folder.
    const QString fixture = QFileInfo(target).absolutePath() + QStringLiteral("/X.sfixture");
    window()->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("X"), false);
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* first */ }"));
    {
        const SaveChooser chooser([&](const QString &) { return target; });
        QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveAs));
    }
    QCOMPARE(QDir::fromNativeSeparators(window()->packagePath()), target);
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* second */ }"));
    // The second save goes over an existing package and an existing fixture, both its own. The
    // loader then reads from disk, so "second" proves that the file itself was replaced.
    QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveNormal));
    QVERIFY(!window()->isWindowModified());
    ScriptPackageLoader loader(nullptr);
    QVERIFY2(loader.load(target), qPrintable(target));
    QVERIFY(loader.scripts().value(QStringLiteral("JavaScript")).contains(QStringLiteral("/* second */")));
    QVERIFY2(QFileInfo(fixture).size() > 0, qPrintable(fixture));
    // If the suffix were not recognised, both names would be the same and one file would overwrite
    // the other. Their contents must therefore differ.
    QVERIFY(readFile(fixture) != readFile(target));
    // Only the package and its fixture are in the folder.
    QStringList names = QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files);
    // Both lists are sorted with the same rule before comparing, because entryList() orders names
    // by its own one, which may place capitals differently.
    names.sort();
    QStringList expected{QFileInfo(target).fileName(), QStringLiteral("X.sfixture")};
    expected.sort();
    QCOMPARE(names, expected);

    // Reopened in a window of its own, through its fixture: the program
    // and the fixture.
    m_core->packageProcessor()->removeWindow(window());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Opened through the fixture, which has to lead back to the package whatever the case of its
    // suffix.
    QVERIFY(m_core->packageProcessor()->openPackage(fixture, nullptr));
    ScripterWindow *opened = windowFor(m_core.get(), target);
    QVERIFY(opened);
    QVERIFY(opened->javaScriptEditor()->text().contains(QStringLiteral("/* second */")));
    QCOMPARE(opened->declaration()->packageName(), QStringLiteral("X"));
    const QByteArray fixtureBefore = readFile(fixture);
    opened->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* third */ }"));
    QVERIFY(m_core->packageProcessor()->savePackage(opened, SaveNormal));
    ScriptPackageLoader again(nullptr);
    QVERIFY(again.load(target));
    QVERIFY(again.scripts().value(QStringLiteral("JavaScript")).contains(QStringLiteral("/* third */")));
    QVERIFY(QFileInfo(fixture).size() > 0);
    QVERIFY(fixtureBefore.startsWith("PK"));
}

void tst_ScripterPackage::saveOverChangedPackageAsks()
{
    // Two users on one package: X opened it, Y saved over it since. X's
    // save asks first; without an answer nothing is overwritten.
    PackageProcessor *processor = m_core->packageProcessor();
    const QString shared = m_root->filePath(QStringLiteral("shared/Job.sscript"));
    QVERIFY(QDir().mkpath(QFileInfo(shared).absolutePath()));
    ScripterWindow *x = window();
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {}"));
    {
        const SaveChooser chooser([&](const QString &) { return shared; });
        QVERIFY(processor->savePackage(x, SaveAs));
    }
    // Y's save: another package put in its place through a rename, as a
    // second instance saves.
    const auto otherSaves = [&](const QString &target, const QString &text) {
        ScripterWindow *y = processor->createNewWindow();
        y->javaScriptEditor()->setText(text);
        const QString made = saveTemp(y);
        processor->removeWindow(y);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !made.isEmpty() && PackageProcessor::replaceFile(made, target);
    };
    QVERIFY(otherSaves(shared, QStringLiteral("function jobArrived(s, job) {} // Y edit")));
    const QByteArray theirs = readFile(shared);
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {} // X edit"));
    {
        // Cancelled, and closed without an answer.
        for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Close}) {
            BoxAnswerer answers(answer, QStringLiteral("package-changed-on-disk"));
            QVERIFY(!processor->savePackage(x, SaveNormal));
            QCOMPARE(answers.titles(), QStringList{QStringLiteral("Package changed on disk")});
            QVERIFY2(answers.texts().value(0).contains(QDir::toNativeSeparators(shared)), qPrintable(answers.texts().value(0)));
            QCOMPARE(readFile(shared), theirs);
            QVERIFY(x->isWindowModified());
        }
    }
    // Saved elsewhere: the other's work stays, this one goes to the new place.
    const QString elsewhere = m_root->filePath(QStringLiteral("shared/Job mine.sscript"));
    {
        // Save is the button for another place: it leads to the save dialog, whose answer comes
        // from the chooser. From then on the window belongs to the new path.
        BoxAnswerer answers(QMessageBox::Save);
        const SaveChooser chooser([&](const QString &) { return elsewhere; });
        QVERIFY(processor->savePackage(x, SaveNormal));
        QCOMPARE(chooser.handled(), 1);
    }
    QCOMPARE(readFile(shared), theirs);
    QVERIFY(storedProgramOf(elsewhere).contains(QStringLiteral("// X edit")));
    QCOMPARE(QDir::fromNativeSeparators(x->packagePath()), elsewhere);
    // Its own saves ask nothing; after another's save, Overwrite writes.
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {} // X again"));
    {
        // The answerer would cancel a question if one came, and the save would fail. With true
        // returned and no title noted, there was none: a window knows the state of the file it
        // wrote itself.
        BoxAnswerer answers(QMessageBox::Cancel);
        QVERIFY(processor->savePackage(x, SaveNormal));
        QCOMPARE(answers.titles(), QStringList());
    }
    QVERIFY(otherSaves(elsewhere, QStringLiteral("function jobArrived(s, job) {} // Y again")));
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {} // X wins"));
    {
        // Yes overwrites. It is asked once, and the stored program is X's afterwards.
        BoxAnswerer answers(QMessageBox::Yes);
        QVERIFY(processor->savePackage(x, SaveNormal));
        QCOMPARE(answers.titles().size(), 1);
    }
    QVERIFY(storedProgramOf(elsewhere).contains(QStringLiteral("// X wins")));

    // A recovery copy taken at the start: its origin changed after the copy
    // was made, so its save asks too.
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) {} // recovered"));
    QString error;
    // Puts the current, unsaved text aside as a crash would leave it. The window is then removed,
    // which stands for the end of the program, before the other user saves.
    const QString copy = processor->saveRecoveryCopy(x, &error);
    QVERIFY2(!copy.isEmpty(), qPrintable(error));
    processor->removeWindow(x);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(otherSaves(elsewhere, QStringLiteral("function jobArrived(s, job) {} // Y after the copy")));
    const QByteArray after = readFile(elsewhere);
    {
        BoxAnswerer answers(QMessageBox::Yes);
        // What happens at the next start: the copy is offered, and Yes opens it in a window. That
        // window belongs to the original path, which is why windowFor() finds it under `elsewhere`
        // and not under the copy's name.
        processor->offerRecoveryCopies();
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Recovered work")});
    }
    ScripterWindow *recovered = windowFor(m_core.get(), elsewhere);
    QVERIFY(recovered);
    QVERIFY(!recovered->recoveryCopy().isEmpty());
    {
        BoxAnswerer answers(QMessageBox::Cancel);
        // The copy remembers the state its origin had. The origin has been replaced since, so the
        // question comes although this window has not seen the file change itself.
        QVERIFY(!processor->savePackage(recovered, SaveNormal));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Package changed on disk")});
    }
    QCOMPARE(readFile(elsewhere), after);
    // The copy is kept as long as its content has not been saved anywhere; a cancelled save must
    // not cost the recovered work.
    QVERIFY(QFileInfo::exists(copy));
}

void tst_ScripterPackage::saveAsksBeforeOthersFiles_data()
{
    // The files in the folder before the save, the name typed in the save
    // dialog, and the file the question names.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("asked");
    // The dialog was given "Foo", so it could not warn about "Foo.sscript". The suffix is added
    // afterwards, and the question has to come from the program.
    QTest::newRow("name typed without the suffix over a package")
        << QStringList{QStringLiteral("Foo.sscript"), QStringLiteral("Foo.sfixture")} << "Foo" << "Foo.sscript";
    // On a file system that respects case, "V.sscript" is free while "V.Sscript" belongs to
    // someone else. Both would use the same "V.sfixture", so it is the fixture that is asked
    // about.
    QTest::newRow("beside a package of the name in another case")
        << QStringList{QStringLiteral("V.Sscript"), QStringLiteral("V.sfixture")} << "V.sscript" << "V.sfixture";
    QTest::newRow("a lone fixture") << QStringList{QStringLiteral("Lone.sfixture")} << "Lone.sscript" << "Lone.sfixture";
}

void tst_ScripterPackage::saveAsksBeforeOthersFiles()
{
    // A new package saved as a name whose package or fixture is not this
    // window's: the question comes before anything is written; cancelled,
    // every file stays byte for byte; answered Replace, the package and its
    // fixture are saved.
    QFETCH(QStringList, present);
    QFETCH(QString, typed);
    QFETCH(QString, asked);
    const QString folder = m_root->makeFolder(QStringLiteral("others"));
    QMap<QString, QByteArray> before;
    for (const QString &name : std::as_const(present)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1String(".sfixture"), Qt::CaseInsensitive))
            QVERIFY(writeFile(path, "the other's fixture " + name.toUtf8()));
        else
            QVERIFY(writeSamplePackage(path));
        // Read back from disk rather than kept from writing, since the sample package's bytes are
        // not known here.
        before.insert(name, readFile(path));
    }
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* mine */ }"));
    window()->setWindowModified(true);
    // One chooser for the whole test: both saves with SaveAs get the same typed name.
    const SaveChooser chooser([&](const QString &) { return folder + QLatin1Char('/') + typed; });
    const QString askedPath = QDir::toNativeSeparators(folder + QLatin1Char('/') + asked);
    {
        BoxAnswerer answers(QMessageBox::Cancel, QStringLiteral("replace-question"));
        QVERIFY(!m_core->packageProcessor()->savePackage(window(), SaveAs));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
        QVERIFY2(answers.texts().value(0).contains(QStringLiteral("'%1'").arg(askedPath))
                     && answers.texts().value(0).endsWith(QStringLiteral("Do you want to replace it?")),
                 qPrintable(answers.texts().value(0)));
    }
    // Includes folders and hidden files, so that a working file or a half-written package left by
    // the cancelled save would be found.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected = present;
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(readFile(folder + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
    // After Cancel the window has not taken over the typed name: it is still new, and its changes
    // are still unsaved.
    QVERIFY(window()->isNew() && window()->isWindowModified());
    TestSupport::saveScreenshot(window(), QStringLiteral("replace-cancelled-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    {
        BoxAnswerer answers(QMessageBox::Yes);
        QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveAs));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
    }
    // The name the program makes of the typed one: "Foo" becomes "Foo.sscript", "V.sscript" stays.
    // The fixture follows from the package's name without its last suffix.
    const QString package = folder + QLatin1Char('/') + (typed.endsWith(QLatin1String(".sscript")) ? typed : typed + QStringLiteral(".sscript"));
    QVERIFY(storedProgramOf(package).contains(QStringLiteral("/* mine */")));
    QVERIFY(readFile(folder + QLatin1Char('/') + QFileInfo(package).completeBaseName() + QStringLiteral(".sfixture")).startsWith("PK"));
    // The window's own files from now on: its next save asks nothing.
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* again */ }"));
    {
        BoxAnswerer answers(QMessageBox::Cancel);
        QVERIFY(m_core->packageProcessor()->savePackage(window(), SaveNormal));
        QCOMPARE(answers.titles(), QStringList());
    }
    QVERIFY(storedProgramOf(package).contains(QStringLiteral("/* again */")));
}

void tst_ScripterPackage::saveOverChangedPackageFolderAsks()
{
    // Two windows (as two instances) on one package in folder form: the
    // second's save after the first's asks first.
    PackageProcessor *processor = m_core->packageProcessor();
    window()->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Pkg"), false);
    const QString archive = m_root->filePath(QStringLiteral("Pkg.sscript"));
    {
        const SaveChooser chooser([&](const QString &) { return archive; });
        QVERIFY(processor->savePackage(window(), SaveAs));
    }
    const QString folder = m_root->makeFolder(QStringLiteral("Pkg"));
    QVERIFY(runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), folder}).isEmpty());
    const QString marker = folder + QStringLiteral("/Pkg.sscript");
    QVERIFY(QFile::remove(marker));
    QVERIFY(writeFile(marker, QByteArray()));
    // The window that saved the archive is removed and destroyed, so the folder is opened and read
    // afresh in the windows that follow.
    processor->removeWindow(window());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(processor->openPackage(marker, nullptr));
    ScripterWindow *x = windowFor(m_core.get(), marker);
    QVERIFY(x && x->openedUnarchived());
    // The other instance: its own window on the same folder saves first.
    PackageProcessor other;
    ScripterWindow *y = other.createNewWindow();
    QVERIFY(other.openPackage(marker, y));
    QVERIFY(y->openedUnarchived());
    y->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* Y */ }"));
    // Y saves without being asked, because the folder is still as Y read it. X, who opened it
    // earlier, no longer has the current state.
    QVERIFY(other.savePackage(y, SaveNormal));
    const QByteArray theirs = readFile(folder + QStringLiteral("/Pkg.js"));
    QVERIFY(theirs.contains("/* Y */"));
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* X */ }"));
    {
        BoxAnswerer answers(QMessageBox::Cancel, QStringLiteral("package-folder-changed"));
        QVERIFY(!processor->savePackage(x, SaveNormal));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Package changed on disk")});
        // The question names the marker, the file the user opened, although it was another file in
        // the folder that changed.
        QVERIFY2(answers.texts().value(0).contains(QDir::toNativeSeparators(marker)), qPrintable(answers.texts().value(0)));
    }
    QCOMPARE(readFile(folder + QStringLiteral("/Pkg.js")), theirs);
    QVERIFY(x->isWindowModified());
    // Overwrite writes; its own next save asks nothing.
    {
        BoxAnswerer answers(QMessageBox::Yes);
        // After overwriting, the state on disk is the one X wrote, so the save that follows has
        // nothing to ask.
        QVERIFY(processor->savePackage(x, SaveNormal));
        QCOMPARE(answers.titles().size(), 1);
    }
    QVERIFY(readFile(folder + QStringLiteral("/Pkg.js")).contains("/* X */"));
    x->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* X again */ }"));
    {
        BoxAnswerer answers(QMessageBox::Cancel);
        QVERIFY(processor->savePackage(x, SaveNormal));
        QCOMPARE(answers.titles(), QStringList());
    }
}

void tst_ScripterPackage::saveOntoLink_data()
{
    QTest::addColumn<bool>("folderThere"); // the folder the link points into exists
    QTest::newRow("link into a missing folder") << false;
    QTest::newRow("link to a file not yet written") << true;
}

void tst_ScripterPackage::saveOntoLink()
{
    // A link whose target does not exist: written where it points, or the
    // save fails naming the missing folder; the link stays a link.
    QFETCH(bool, folderThere);
    const QString share = m_root->filePath(QStringLiteral("share"));
    if (folderThere)
        QVERIFY(QDir().mkpath(share));
    const QString pointed = share + QStringLiteral("/Dang.sscript");
    const QString link = m_root->makeFolder(QStringLiteral("pkgs/link3")) + QStringLiteral("/Dang.sscript");
    // Creates a link that points to a file not there yet. The two paths lie in different folders,
    // so it can be told whether the package went to the target or took the link's place.
    QVERIFY(QFile::link(pointed, link));
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* linked */ }"));
    BoxAnswerer answers(QMessageBox::Ok);
    const SaveChooser chooser([&](const QString &) { return link; });
    const bool saved = m_core->packageProcessor()->savePackage(window(), SaveAs);
    // Checked for both rows. A save that renames its finished file onto the given path would
    // replace the link by an ordinary file; the path has to be followed first.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), pointed);
    // A missing folder is not created on the user's behalf: the message names it, and it still
    // does not exist afterwards. The rest of the test concerns the row where the save works.
    if (!folderThere) {
        QVERIFY(!saved);
        QVERIFY2(answers.texts().value(0).contains(QStringLiteral("its folder '%1' does not exist").arg(share)),
                 qPrintable(answers.texts().value(0)));
        QVERIFY(!QFileInfo::exists(share));
        return;
    }
    QVERIFY2(saved, qPrintable(answers.texts().join(QLatin1Char('\n'))));
    QVERIFY(storedProgramOf(pointed).contains(QStringLiteral("/* linked */")));
    // Reading through the link gives the same program as reading the target.
    QVERIFY(storedProgramOf(link).contains(QStringLiteral("/* linked */")));
}

void tst_ScripterPackage::failedSaveMessageReadsWhole()
{
    // The reason holds commas (the folder's name): the message reads whole,
    // in the log and in the messages pane.
    TestSupport::LogCapture log;
    const QString folder = m_root->makeFolder(QStringLiteral("a,b"));
    const QString target = folder + QStringLiteral("/RenameJob.sscript");
    // An easy way to make the save fail with a reason that contains the folder's name, and with it
    // the comma.
    QVERIFY(QDir().mkpath(target)); // a folder in the package's place
    BoxAnswerer answers(QMessageBox::Ok);
    const SaveChooser chooser([&](const QString &) { return target; });
    QVERIFY(!m_core->packageProcessor()->savePackage(window(), SaveAs));
    const QString reason = QStringLiteral("The file '%1' could not be written: a folder is in its place").arg(target);
    const QString expected = QStringLiteral("Script package 'RenameJob.sscript' could not be saved: ") + reason;
    QVERIFY2(answers.texts().value(0).contains(reason), qPrintable(answers.texts().value(0)));
    // The log template takes the package's name from `outfile` (%4) and the reason from `argument`
    // (%1). The reason has to arrive there in one piece; treated as a comma-separated list it
    // would break off inside the folder's name.
    const DVCore::LogMessage message = log.find(QStringLiteral("Script package '%4' could not be saved: %1"));
    QCOMPARE(message.severity, DVCore::SevError);
    QCOMPARE(message.outfile, QStringLiteral("RenameJob.sscript"));
    QCOMPARE(message.argument, reason);
    QVERIFY(window()->messagePane());
    // The pane receives log messages with some delay, so the check is repeated for up to ten
    // seconds. The cell must equal the whole sentence, which a shortened reason would not.
    QTRY_VERIFY_WITH_TIMEOUT(paneShows(window(), [&](const QString &cell) { return cell == expected; }), 10000);
    TestSupport::saveScreenshot(window(), QStringLiteral("failed-save-message"));
}

void tst_ScripterPackage::firstSaveOffersTheHomeFolder()
{
    // No earlier save, no documents folder: the dialog opens in the home
    // folder, with the package's name.
    const QString home = m_root->makeFolder(QStringLiteral("home"));
    // Three variables decide where the documents folder is: HOME, the configuration folder with
    // the desktop's folder settings, and the direct setting. All are redirected, so the machine's
    // real folders play no part.
    const TestSupport::EnvGuard homeGuard("HOME", QFile::encodeName(home));
    const TestSupport::EnvGuard configGuard("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    const TestSupport::EnvGuard documentsGuard("XDG_DOCUMENTS_DIR", QByteArray());
    window()->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("First"), false);
    QString offered;
    // The empty answer means that the user cancelled. The save therefore fails, the window stays
    // new, and the next save asks again, which the second half needs.
    const SaveChooser chooser([&](const QString &start) {
        offered = start;
        return QString();
    });
    QVERIFY(!m_core->packageProcessor()->savePackage(window(), SaveNormal));
    QCOMPARE(offered, home + QStringLiteral("/First.sscript"));
    // With a documents folder, there.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents")));
    QVERIFY(!m_core->packageProcessor()->savePackage(window(), SaveNormal));
    QCOMPARE(offered, home + QStringLiteral("/Documents/First.sscript"));
}

void tst_ScripterPackage::recoveryCopyTakesTheNextPlace()
{
    // The recovery folder can't be made (a file in its place): the copy
    // goes to the temporary folder, and is offered from there; where that
    // can't take it either, beside the package, named so, and not offered.
    PackageProcessor *processor = m_core->packageProcessor();
    const QString package = m_root->filePath(QStringLiteral("pkgs/Next.sscript"));
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    {
        const SaveChooser chooser([&](const QString &) { return package; });
        QVERIFY(processor->savePackage(window(), SaveAs));
    }
    window()->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* kept */ }"));
    // The recovery folder is replaced by an ordinary file, which makes it impossible to create a
    // folder there.
    QVERIFY(QDir(m_core->recoveryFolder()).removeRecursively());
    QVERIFY(writeFile(m_core->recoveryFolder(), "in the way"));
    const QString temp = m_root->makeFolder(QStringLiteral("tmp"));
    QString error;
    QString copy;
    {
        // The guard points the system's temporary folder to a place of the test's own, and the
        // lookups of recoveryCopies() and discardRecoveryCopy() have to happen inside the same
        // block to see that place.
        const TestSupport::EnvGuard tmp("TMPDIR", QFile::encodeName(temp));
        copy = processor->saveRecoveryCopy(window(), &error);
        QVERIFY2(copy.startsWith(temp + QStringLiteral("/WendroScripter-Recovery-")), qPrintable(copy + error));
        QVERIFY(storedProgramOf(copy).contains(QStringLiteral("/* kept */")));
        QCOMPARE(PackageProcessor::recoveryCopies(), QStringList{copy});
        PackageProcessor::discardRecoveryCopy(copy);
        // The copy sits in a folder made for it, named with the prefix checked above. Discarding
        // removes that folder as well as the file.
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath()));
    }
    {
        // A path below a file can't be created, so the second choice fails as well, and the folder
        // of the package is what remains.
        const TestSupport::EnvGuard tmp("TMPDIR", QFile::encodeName(m_core->recoveryFolder() + QStringLiteral("/below")));
        copy = processor->saveRecoveryCopy(window(), &error);
    }
    // The name tells the user what the file is, since it turns up among the user's own packages.
    // It is a normal package that can be opened by hand.
    QVERIFY2(copy.startsWith(QFileInfo(package).absolutePath() + QStringLiteral("/Next recovered ")), qPrintable(copy + error));
    QVERIFY(storedProgramOf(copy).contains(QStringLiteral("/* kept */")));
    QCOMPARE(PackageProcessor::recoveryCopies(), QStringList());
    PackageProcessor::discardRecoveryCopy(copy); // not one of the offered places: stays
    QVERIFY(QFileInfo::exists(copy));
    // Takes the blocking file away, so that cleanup() finds the recovery folder's path free.
    QVERIFY(QFile::remove(m_core->recoveryFolder()));
}

void tst_ScripterPackage::afterSignalWindowsSaveWithoutAsking()
{
    // A saved package with changes, and a new one never saved.
    PackageProcessor *processor = m_core->packageProcessor();
    const QString saved = m_root->filePath(QStringLiteral("Sig.sscript"));
    {
        const SaveChooser chooser([&](const QString &) { return saved; });
        QVERIFY(processor->savePackage(window(), SaveAs));
    }
    ScripterWindow *first = window();
    first->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* changed */ }"));
    first->setWindowModified(true);
    ScripterWindow *fresh = processor->createNewWindow();
    fresh->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Fresh"), false);
    fresh->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* fresh */ }"));
    fresh->setWindowModified(true);
    const QString last = m_root->makeFolder(QStringLiteral("last"));
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_LASTSAVEPATH, last + QStringLiteral("/Old.sscript"));
    // Sets the scene for the name search: "Fresh.sscript" is taken by a file, "Fresh 2" by a
    // fixture that belongs to someone, so "Fresh 3" is the first name free for both files.
    QVERIFY(writeFile(last + QStringLiteral("/Fresh.sscript"), "someone else's"));
    // A free package name whose fixture is taken is not free.
    QVERIFY(writeFile(last + QStringLiteral("/Fresh 2.sfixture"), "a lone fixture"));
    // A new package to be protected whose two passwords differ.
    ScripterWindow *locked = processor->createNewWindow();
    DeclarationItem *lockedBasic = locked->declaration()->basicItem();
    lockedBasic->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Locked"), false);
    lockedBasic->setPropertyValue(QStringLiteral("PasswordProtected"), QStringLiteral("Yes"), false);
    lockedBasic->setPropertyValue(QStringLiteral("Password"), QStringLiteral("one"), false);
    // Stored without reaction, because entering a verification that differs would open the message
    // box and empty the field. The mismatch is needed to be still there when the window is closed.
    lockedBasic->setPropertyValue(QStringLiteral("VerifyPassword"), QStringLiteral("two"), true);
    locked->javaScriptEditor()->setText(QStringLiteral("function jobArrived(s, job) { /* locked */ }"));
    locked->setWindowModified(true);

    // Installs the handler for the signal; without one SIGTERM would end the test process. The
    // callback has nothing to do here, since the noted request is what counts.
    InstanceHandOver::callOnTermination(this, [] {});
    // raise() returns after the handler has run, so the request is noted by the time it is
    // checked.
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(InstanceHandOver::terminationRequested());
    // Nothing is asked: the changes are saved, the new package where the
    // save dialog would offer it, next to a file of that name.
    BoxAnswerer answers(QMessageBox::Cancel);
    const SaveChooser chooser([](const QString &) { return QString(); });
    // close() returns true when the window accepts it, which after the signal means that its work
    // was put away first.
    QVERIFY(first->close());
    QVERIFY(fresh->close());
    QString said;
    {
        // What the save says on standard error.
        QTemporaryFile errors;
        QVERIFY(errors.open());
        // Standard error is redirected at the level of the file descriptor, so that output is
        // caught whichever way it is written. Flushing before and after keeps text still in the C
        // buffer on its proper side of the switch.
        std::fflush(stderr);
        const int saved = ::dup(2);
        QVERIFY(::dup2(errors.handle(), 2) == 2);
        const bool closed = locked->close();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        // Checked after the descriptor has been put back: a failing QVERIFY leaves the function,
        // and later output would go to the temporary file.
        QVERIFY(closed);
        // The writes moved the file position that the duplicated descriptors share, so reading has
        // to start from the beginning again.
        errors.seek(0);
        said = QString::fromLocal8Bit(errors.readAll());
    }
    // Not written plain in its place: a recovery copy holds it, and
    // standard error says the protection was not applied.
    QVERIFY(!QFileInfo::exists(last + QStringLiteral("/Locked.sscript")));
    QVERIFY2(said.contains(QStringLiteral("the password protection was not applied")), qPrintable(said));
    // One copy, for the locked package: the other two were saved in their regular places and need
    // none. Its path is part of what standard error says, so the user can find it.
    const QStringList copies = PackageProcessor::recoveryCopies();
    QCOMPARE(copies.size(), 1);
    QVERIFY2(said.contains(copies.first()), qPrintable(said));
    QVERIFY(storedProgramOf(copies.first()).contains(QStringLiteral("/* locked */")));
    QCOMPARE(answers.texts(), QStringList());
    QCOMPARE(chooser.handled(), 0);
    ScriptPackageLoader loader(nullptr);
    // The changed package went to the path it already had.
    QVERIFY(loader.load(saved));
    QVERIFY(loader.scripts().value(QStringLiteral("JavaScript")).contains(QStringLiteral("/* changed */")));
    QCOMPARE(readFile(last + QStringLiteral("/Fresh.sscript")), QByteArray("someone else's"));
    ScriptPackageLoader freshLoader(nullptr);
    QVERIFY(!QFileInfo::exists(last + QStringLiteral("/Fresh 2.sscript")));
    QCOMPARE(readFile(last + QStringLiteral("/Fresh 2.sfixture")), QByteArray("a lone fixture"));
    // Neither of the other files was touched, and the search skipped the number whose package name
    // was free but whose fixture was taken.
    QVERIFY(freshLoader.load(last + QStringLiteral("/Fresh 3.sscript")));
    QVERIFY(freshLoader.scripts().value(QStringLiteral("JavaScript")).contains(QStringLiteral("/* fresh */")));
}

// Supplies main() with a QApplication, which the widgets need, and runs the test class. The ".moc"
// include after it brings in the generated meta-object code for the two Q_OBJECT classes defined
// in this source file; without it they would not link.
QTEST_MAIN(tst_ScripterPackage)
#include "tst_scripterpackage.moc"
