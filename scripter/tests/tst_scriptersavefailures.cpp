#include "boxanswerer.h"
#include "panetexts.h"
#include "scripter/tests/privatemounts.h"
#include "samplepackage.h"
#include "core/environment/envmanager.h"
#include "guilib/qsa/qseditor.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/fixture/fixtureitem.h"
#include "scripter/fixture/fixturetree.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/applicationcontroller.h"
#include "scripter/shell/coreactions.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterwindow.h"
#include "scripter/test/entrypointscombo.h"
#include "scripter/test/entrypointsrunner.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAction>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <functional>
#include <sys/stat.h>
#include <memory>

using namespace Scripter;

namespace {

const char *const kArguments[] = {"tst_scriptersavefailures", nullptr};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Answers the package processor's question where to save with `path`
// while it lives.
class SaveChooser
{
public:
    explicit SaveChooser(const QString &path)
    {
        PackageProcessor::setSaveFileChooser(
            [path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    }
    ~SaveChooser() { PackageProcessor::setSaveFileChooser({}); }
    SaveChooser(const SaveChooser &) = delete;
    SaveChooser &operator=(const SaveChooser &) = delete;
};

} // namespace

// Saves of a package window, driven like a user, into folders where the
// writes fail: a small file system filled up (all of it, or all but the
// room of the package file) and a read-only folder. A save that could not
// write everything says so, keeps the unsaved mark and leaves the old
// package and fixture as they were, byte for byte.
class tst_ScripterSaveFailures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void saveThatCannotWrite_data();
    void saveThatCannotWrite();
    void saveThroughLink();
    void saveWithFullDataRoot_data();
    void saveWithFullDataRoot();
    void recoveryCopyOffer_data();
    void recoveryCopyOffer();
    void testRunAfterFailedSave_data();
    void testRunAfterFailedSave();
    void fixtureReplacedByAnother_data();
    void fixtureReplacedByAnother();
    void openWithFullDataRoot_data();
    void openWithFullDataRoot();
    void workingFoldersNotTaken_data();
    void workingFoldersNotTaken();

private:
    ScripterWindow *window() const { return m_core->packageProcessor()->windows().value(0); }
    // Names the new package of `target` "Pkg" and types a program into its
    // JavaScript editor; the editor.
    static QPlainTextEdit *typeNewPackage(ScripterWindow *target)
    {
        target->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Pkg"), false);
        QPlainTextEdit *editor = target->javaScriptEditor()->textEdit();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("function jobArrived(s, job) { }"));
        return editor;
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<ScripterCore> m_core;
    QStringList m_mounts;
};

void tst_ScripterSaveFailures::initTestCase()
{
    DVCore::EnvManager::initialize(QString(), QStringLiteral("WendroScripter"), QStringLiteral("WENDROscripter"),
                                   kArguments);
}

void tst_ScripterSaveFailures::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    ApplicationController::m_PerformingStartupSequence = false;
    QSettings(QSettings::NativeFormat, QSettings::UserScope, ScripterConfiguration::organisation(),
              ScripterConfiguration::application())
        .clear();
    m_core = std::make_unique<ScripterCore>();
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void tst_ScripterSaveFailures::cleanup()
{
    m_core.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PackageProcessor::setSaveFileChooser({});
    while (!m_mounts.isEmpty())
        ScripterTests::unmount(m_mounts.takeLast());
    m_root.reset();
}

void tst_ScripterSaveFailures::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

void tst_ScripterSaveFailures::saveThatCannotWrite_data()
{
    // "full", "room for the package", "read-only" or "fixture held" (the
    // fixture is a mount point: it is written but can't be put in place,
    // after the package was)
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("saveAs");   // a new package saved as, or an edited saved one saved
    QTest::addColumn<QString>("reason");
    QTest::newRow("save as, full disk") << "full" << true << "No space left on device";
    QTest::newRow("save, full disk") << "full" << false << "No space left on device";
    QTest::newRow("save as, room for the package only") << "room for the package" << true << "No space left on device";
    QTest::newRow("save, room for the package only") << "room for the package" << false << "No space left on device";
    QTest::newRow("save as, read-only folder") << "read-only" << true << "is not writable";
    QTest::newRow("save, read-only folder") << "read-only" << false << "is not writable";
    QTest::newRow("save, fixture held") << "fixture held" << false << "Device or resource busy";
}

void tst_ScripterSaveFailures::saveThatCannotWrite()
{
    QFETCH(QString, place);
    QFETCH(bool, saveAs);
    QFETCH(QString, reason);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: small and read-only file systems cannot be made");
    const QString folder = m_root->makeFolder(QStringLiteral("place"));
    QVERIFY(ScripterTests::mountSmall(folder, 200));
    m_mounts << folder;
    const QString package = folder + QStringLiteral("/Pkg.sscript");
    const QString fixture = folder + QStringLiteral("/Pkg.sfixture");

    ScripterWindow *target = window();
    QPlainTextEdit *editor = typeNewPackage(target);
    QVERIFY(target->isWindowModified());
    // The size of the package file, for the file system with room for it
    // alone: the save before a test run of a new package writes it to the
    // temporary folder and keeps the marks.
    QVERIFY(m_core->packageProcessor()->savePackage(target, SaveBeforeTest));
    const qint64 packageSize = QFileInfo(target->packagePath()).size();
    QVERIFY(packageSize > 0);
    QVERIFY(target->isNew() && target->isWindowModified());
    if (!saveAs) {
        const SaveChooser chooser(package);
        target->actions()->saveAsAction()->trigger();
        QCOMPARE(QDir::fromNativeSeparators(target->packagePath()), package);
        QVERIFY(!target->isWindowModified());
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("// edited"));
        QVERIFY(target->isWindowModified());
    }
    const QByteArray oldPackage = readFile(package);
    const QByteArray oldFixture = readFile(fixture);
    QCOMPARE(oldPackage.startsWith("PK"), !saveAs);
    QCOMPARE(oldFixture.startsWith("PK"), !saveAs);
    const auto names = [&folder] {
        QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        list.sort();
        return list;
    };
    QStringList before = names();

    if (place == QLatin1String("read-only")) {
        QVERIFY(ScripterTests::makeReadOnly(folder));
        m_mounts << folder;
    } else if (place == QLatin1String("fixture held")) {
        const QString held = m_root->writeFile(QStringLiteral("held.sfixture"), oldFixture);
        QVERIFY(ScripterTests::bind(held, fixture));
        m_mounts << fixture;
    } else {
        const qint64 page = 4096;
        const qint64 room = place == QLatin1String("full") ? 0 : (packageSize + page - 1) / page * page;
        QVERIFY(ScripterTests::fill(folder, room));
        before << QStringLiteral("filler");
        before.sort();
    }

    {
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
        BoxAnswerer answers(QMessageBox::Ok, QStringLiteral("save-failed-box-") + tag);
        const SaveChooser chooser(package);
        (saveAs ? target->actions()->saveAsAction() : target->actions()->saveAction())->trigger();
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
        const QString text = answers.texts().value(0);
        QVERIFY2(text.startsWith(QStringLiteral("Script package 'Pkg.sscript' could not be saved.")) && text.contains(reason),
                 qPrintable(text));
    }
    QCOMPARE(target->javaScriptEditor()->statusBar()->currentMessage(),
             QStringLiteral("Script package 'Pkg.sscript' could not be saved; see message log for more information"));
    QVERIFY(target->isWindowModified());
    QCOMPARE(target->isNew(), saveAs);
    QCOMPARE(readFile(package), oldPackage);
    QCOMPARE(readFile(fixture), oldFixture);
    // Nothing of the save is left beside the targets.
    QCOMPARE(names(), before);
    TestSupport::saveScreenshot(target, QStringLiteral("save-failed-") + QString::fromLatin1(QTest::currentDataTag())
                                            .replace(QLatin1Char(' '), QLatin1Char('-'))
                                            .remove(QLatin1Char(',')));

    // Quit asks about the work that is still unsaved; cancelled, the window
    // stays with it.
    {
        BoxAnswerer answers(QMessageBox::Cancel);
        // Quit asks the windows to close while the event loop runs; after
        // it the loop ends in any case.
        QTimer::singleShot(0, [this] {
            m_core->coreActions()->quitAction()->trigger();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
        QVERIFY2(answers.texts().value(0).startsWith(QStringLiteral("Save changes to")), qPrintable(answers.texts().value(0)));
    }
    QCOMPARE(m_core->packageProcessor()->windows().value(0), target);
    QVERIFY(target->isVisible() && target->isWindowModified());
    QVERIFY(editor->toPlainText().contains(QStringLiteral("function jobArrived")));
}

void tst_ScripterSaveFailures::saveThroughLink()
{
    // A package opened through a symbolic link is saved where the link
    // points; the link stays a link.
    const QString real = m_root->filePath(QStringLiteral("Real.sscript"));
    const QString link = m_root->filePath(QStringLiteral("Link.sscript"));
    QVERIFY(writeSamplePackage(real));
    QVERIFY(QFile::link(real, link));
    QVERIFY(m_core->packageProcessor()->openPackage(link, nullptr));
    ScripterWindow *linked = nullptr;
    for (ScripterWindow *candidate : m_core->packageProcessor()->windows()) {
        if (QDir::fromNativeSeparators(candidate->packagePath()) == link)
            linked = candidate;
    }
    QVERIFY(linked);
    QPlainTextEdit *editor = linked->javaScriptEditor()->textEdit();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("// through the link"));
    const QByteArray before = readFile(real);
    linked->actions()->saveAction()->trigger();
    QVERIFY(!linked->isWindowModified());
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(readFile(real) != before);
    QCOMPARE(readFile(link), readFile(real));
}

void tst_ScripterSaveFailures::saveWithFullDataRoot_data()
{
    QTest::addColumn<bool>("saveAs"); // a new package saved as, or an edited saved one saved (Ctrl+S)
    QTest::newRow("save as") << true;
    QTest::newRow("save") << false;
}

void tst_ScripterSaveFailures::saveWithFullDataRoot()
{
    // The data root's temporary and recovery folders on a full disk, the
    // package's folder with room: the save is put together beside the
    // package and succeeds; nothing of it is left there.
    QFETCH(bool, saveAs);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: small file systems cannot be made");
    const QString folder = m_root->makeFolder(QStringLiteral("place"));
    const QString package = folder + QStringLiteral("/Pkg.sscript");
    const QString fixture = folder + QStringLiteral("/Pkg.sfixture");
    ScripterWindow *target = window();
    QPlainTextEdit *editor = typeNewPackage(target);
    if (!saveAs) {
        const SaveChooser chooser(package);
        target->actions()->saveAsAction()->trigger();
        QVERIFY(!target->isWindowModified());
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral(" // edited"));
    }
    QVERIFY(target->isWindowModified());
    const QByteArray oldPackage = readFile(package);
    // A working folder that a killed save left there a day ago goes with
    // the next save; one of this moment (another save's) stays.
    const QString stale = folder + QStringLiteral("/.WendroScripter-save_0123456789abcdef");
    const QString current = folder + QStringLiteral("/.WendroScripter-save_fedcba9876543210");
    QVERIFY(QDir().mkpath(stale + QStringLiteral("/fixture")) && QDir().mkpath(current));
    const timespec twoDaysAgo{::time(nullptr) - 2 * 24 * 3600, 0};
    const timespec times[2] = {twoDaysAgo, twoDaysAgo};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(stale).constData(), times, 0) == 0);
    for (const QString &full : {m_core->tempFolder(), m_core->recoveryFolder()}) {
        QVERIFY(QDir().mkpath(full));
        QVERIFY(ScripterTests::mountSmall(full, 100));
        m_mounts << full;
        QVERIFY(ScripterTests::fill(full, 0));
    }
    {
        BoxAnswerer answers(QMessageBox::Ok, QStringLiteral("full-data-root-box"));
        const SaveChooser chooser(package);
        if (saveAs)
            target->actions()->saveAsAction()->trigger();
        else
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(answers.titles().isEmpty(), qPrintable(answers.texts().join(QLatin1Char('\n'))));
    }
    QVERIFY(!target->isWindowModified());
    QCOMPARE(target->javaScriptEditor()->statusBar()->currentMessage(),
             QStringLiteral("Script package was saved successfully"));
    QVERIFY(readFile(package) != oldPackage);
    QVERIFY(readFile(fixture).startsWith("PK"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral(".WendroScripter-save_fedcba9876543210"), QStringLiteral("Pkg.sfixture"),
                          QStringLiteral("Pkg.sscript")}));
    QVERIFY(QDir(current).removeRecursively());
    TestSupport::saveScreenshot(target, QStringLiteral("saved-with-full-data-root-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

    // The recovery copy that a signal's failed save would make goes to
    // the temporary folder of the system, which has room.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral(" // for the copy"));
    const QString temp = m_root->makeFolder(QStringLiteral("tmp"));
    const TestSupport::EnvGuard tmp("TMPDIR", QFile::encodeName(temp));
    QString error;
    const QString copy = m_core->packageProcessor()->saveRecoveryCopy(target, &error);
    QVERIFY2(copy.startsWith(temp + QStringLiteral("/WendroScripter-Recovery-")), qPrintable(copy + error));
    QCOMPARE(PackageProcessor::recoveryCopies(), QStringList{copy});
    QCOMPARE(QDir(QFileInfo(copy).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("Pkg.sfixture"), QStringLiteral("Pkg.sscript"), QStringLiteral("recovery.json")}));
    PackageProcessor::discardRecoveryCopy(copy);
    QVERIFY(!QFileInfo::exists(copy));
    // Read back (through the temporary folder) once it has room again.
    while (!m_mounts.isEmpty())
        QVERIFY(ScripterTests::unmount(m_mounts.takeLast()));
    ScriptPackageLoader loader(nullptr);
    QVERIFY(loader.load(package));
    QVERIFY(loader.scripts().value(QStringLiteral("JavaScript")).contains(saveAs ? "{ }" : "// edited"));
}

void tst_ScripterSaveFailures::recoveryCopyOffer_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("opened") << int(QMessageBox::Yes);
    QTest::newRow("kept for the next start") << int(QMessageBox::No);
    QTest::newRow("discarded") << int(QMessageBox::Discard);
}

void tst_ScripterSaveFailures::recoveryCopyOffer()
{
    // An edited saved package whose work went to a recovery copy (as a
    // signal's failed save leaves it), then the next start's offer.
    QFETCH(int, answer);
    const QString package = m_root->filePath(QStringLiteral("Pkg.sscript"));
    ScripterWindow *target = window();
    target->declaration()->basicItem()->setPropertyValue(QStringLiteral("Name"), QStringLiteral("Pkg"), false);
    {
        const SaveChooser chooser(package);
        target->actions()->saveAsAction()->trigger();
    }
    const QByteArray oldPackage = readFile(package);
    QVERIFY(oldPackage.startsWith("PK"));
    QPlainTextEdit *editor = target->javaScriptEditor()->textEdit();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("// recovered edit"));
    QString error;
    const QString copy = m_core->packageProcessor()->saveRecoveryCopy(target, &error);
    QVERIFY2(!copy.isEmpty(), qPrintable(error));
    QVERIFY(copy.startsWith(m_core->recoveryFolder() + QLatin1Char('/')));
    QCOMPARE(PackageProcessor::recoveryCopies(), QStringList{copy});
    // The window is as it was: the copy is no save of the user's.
    QVERIFY(target->isWindowModified());
    QCOMPARE(QDir::fromNativeSeparators(target->packagePath()), package);
    QCOMPARE(readFile(package), oldPackage);

    // The next start.
    m_core.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_core = std::make_unique<ScripterCore>();
    window()->show();
    {
        BoxAnswerer answers(QMessageBox::StandardButton(answer), QStringLiteral("recovery-offer"));
        m_core->packageProcessor()->offerRecoveryCopies();
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Recovered work")});
        const QString text = answers.texts().value(0);
        QVERIFY2(text.contains(QStringLiteral("It belongs to '%1'.").arg(package)) && text.contains(copy), qPrintable(text));
    }
    QCOMPARE(m_core->packageProcessor()->windows().size(), 1);
    ScripterWindow *recovered = window();
    if (answer == QMessageBox::No) {
        QVERIFY(!recovered->isWindowModified() && recovered->isNew());
        QCOMPARE(PackageProcessor::recoveryCopies(), QStringList{copy});
        return;
    }
    if (answer == QMessageBox::Discard) {
        QVERIFY(!recovered->isWindowModified() && recovered->isNew());
        QCOMPARE(PackageProcessor::recoveryCopies(), QStringList());
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath()));
        QCOMPARE(readFile(package), oldPackage);
        return;
    }
    // Opened into the empty first window: the work of the package, still
    // to be saved there, and not in the list of recent packages.
    QVERIFY(recovered->isWindowModified() && !recovered->isNew());
    QCOMPARE(QDir::fromNativeSeparators(recovered->packagePath()), package);
    QVERIFY(recovered->javaScriptEditor()->text().contains(QStringLiteral("// recovered edit")));
    QVERIFY(!ScripterConfiguration::getValue(ScripterConfiguration::GENERAL_RECENTPACKAGESLIST).toStringList().contains(copy));
    QCOMPARE(readFile(package), oldPackage);
    TestSupport::saveScreenshot(recovered, QStringLiteral("recovered-window"));
    // Saved, the work is in its place and the copy goes.
    recovered->actions()->saveAction()->trigger();
    QVERIFY(!recovered->isWindowModified());
    QVERIFY(readFile(package) != oldPackage);
    QCOMPARE(PackageProcessor::recoveryCopies(), QStringList());
}

void tst_ScripterSaveFailures::testRunAfterFailedSave_data()
{
    // "full": the package's disk is full; "changed": another program saved
    // over the package, and the question is answered Cancel.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full" << QStringList{QStringLiteral("Test")} << "No space left on device";
    QTest::newRow("changed on disk, cancelled")
        << "changed" << QStringList{QStringLiteral("Package changed on disk"), QStringLiteral("Test")}
        << "was cancelled";
}

void tst_ScripterSaveFailures::testRunAfterFailedSave()
{
    // Test > jobArrived saves the package first and runs what it saved:
    // where that save fails or is cancelled, nothing runs, a box says why,
    // and the package on disk stays as it was.
    QFETCH(QString, place);
    QFETCH(QStringList, titles);
    QFETCH(QString, reason);
    if (place == QLatin1String("full") && !ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: small file systems cannot be made");
    ScripterConfiguration::setValue(ScripterConfiguration::GENERAL_TESTFOLDERPATH, m_root->makeFolder(QStringLiteral("tests")));
    const QString folder = m_root->makeFolder(QStringLiteral("place"));
    if (place == QLatin1String("full")) {
        QVERIFY(ScripterTests::mountSmall(folder, 200));
        m_mounts << folder;
    }
    const QString package = folder + QStringLiteral("/Pkg.sscript");
    ScripterWindow *target = window();
    QPlainTextEdit *editor = typeNewPackage(target);
    {
        const SaveChooser chooser(package);
        target->actions()->saveAsAction()->trigger();
    }
    QVERIFY(!target->isWindowModified());
    auto *job = new FixtureItem(target, TestJob, target->fixture()->tree()->jobsGroup());
    const QString jobFile = m_root->writeFile(QStringLiteral("in/job1.txt"), "job");
    job->setProperty(QStringLiteral("FileOrFolder"), jobFile);
    job->setText(0, QStringLiteral("job1.txt"));
    target->fixture()->tree()->setCurrentItem(job);
    // The unsaved text: a program that says it ran.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("function jobArrived(s, job) { s.log(1, 'UNSAVED ran ' + job.getName()); }"));
    QVERIFY(target->isWindowModified());
    if (place == QLatin1String("full"))
        QVERIFY(ScripterTests::fill(folder, 0));
    else
        QVERIFY(writeSamplePackage(package, QStringLiteral("// another program's")));
    const QByteArray onDisk = readFile(package);

    TestSupport::LogCapture log;
    {
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
        BoxAnswerer answers(QMessageBox::Cancel, QStringLiteral("test-refused-") + tag);
        target->actions()->entryPointCombo()->entryAt(1)->action()->trigger();
        QCOMPARE(answers.titles(), titles);
        const QString text = answers.texts().value(titles.size() - 1);
        QVERIFY2(text.startsWith(QStringLiteral("The test was not run: the script package could not be saved before it."))
                     && text.contains(reason),
                 qPrintable(text));
    }
    QVERIFY(!m_core->entryPointsRunner()->isTestRunning());
    QVERIFY(target->declaration()->isEnabled());
    QVERIFY(!log.contains(QStringLiteral("Starting evaluating script: %11 (%12)")));
    QVERIFY2(!log.dump().contains(QStringLiteral("UNSAVED ran")), qPrintable(log.dump()));
    QVERIFY(!paneShows(target, [](const QString &cell) {
        return cell.contains(QStringLiteral("UNSAVED ran")) || cell.contains(QStringLiteral("Start jobArrived entry point"));
    }));
    QCOMPARE(readFile(package), onDisk);
    QVERIFY(target->isWindowModified());
    TestSupport::saveScreenshot(target, QStringLiteral("test-refused-window-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')));
}

void tst_ScripterSaveFailures::fixtureReplacedByAnother_data()
{
    QTest::addColumn<int>("answer"); // to the question before the save
    QTest::newRow("cancelled") << int(QMessageBox::Cancel);
    QTest::newRow("replaced") << int(QMessageBox::Yes);
}

void tst_ScripterSaveFailures::fixtureReplacedByAnother()
{
    // The window's own fixture, put back by another program while the
    // package is open (a restore, a checkout): Ctrl+S asks before it
    // replaces it; cancelled, the other's fixture and the package stay.
    QFETCH(int, answer);
    const QString folder = m_root->makeFolder(QStringLiteral("place"));
    const QString package = folder + QStringLiteral("/Pkg.sscript");
    const QString fixture = folder + QStringLiteral("/Pkg.sfixture");
    ScripterWindow *target = window();
    QPlainTextEdit *editor = typeNewPackage(target);
    {
        const SaveChooser chooser(package);
        target->actions()->saveAsAction()->trigger();
    }
    QVERIFY(!target->isWindowModified());
    QVERIFY(readFile(fixture).startsWith("PK"));
    // The other program writes its fixture and renames it into place.
    const QString theirs = m_root->writeFile(QStringLiteral("restored.sfixture"), "the fixture of another program");
    QVERIFY(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(fixture).constData()) == 0);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral(" // edited"));
    const QByteArray oldPackage = readFile(package);
    {
        BoxAnswerer answers(QMessageBox::StandardButton(answer),
                            QStringLiteral("fixture-replaced-") + QString::fromLatin1(QTest::currentDataTag()));
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("Save")});
        QCOMPARE(answers.texts().value(0),
                 QStringLiteral("The fixture '%1' was changed on disk since this window opened or last saved it, by "
                                "another program or user.\n\nDo you want to replace it?")
                     .arg(fixture));
    }
    if (answer == QMessageBox::Cancel) {
        QCOMPARE(readFile(fixture), QByteArray("the fixture of another program"));
        QCOMPARE(readFile(package), oldPackage);
        QVERIFY(target->isWindowModified());
        return;
    }
    QVERIFY2(!target->isWindowModified(), qPrintable(m_core->packageProcessor()->lastSaveError()));
    QVERIFY(readFile(fixture).startsWith("PK"));
    QVERIFY(readFile(package) != oldPackage);
    // Written by this window, the fixture is its own again: the next save
    // asks nothing.
    target->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(target));
    QTest::keyClicks(editor, QStringLiteral(" // again"));
    BoxAnswerer answers(QMessageBox::Cancel);
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(answers.titles().isEmpty(), qPrintable(answers.texts().join(QLatin1Char('\n'))));
    QVERIFY(!target->isWindowModified());
}

void tst_ScripterSaveFailures::openWithFullDataRoot_data()
{
    QTest::addColumn<bool>("folderForm"); // the package in folder form, else an archive
    QTest::newRow("archive") << false;
    QTest::newRow("package folder") << true;
}

void tst_ScripterSaveFailures::openWithFullDataRoot()
{
    // A sound package on a disk with room, the data root's temporary folder
    // on a full one: the open fails, and its box names the full folder and
    // its disk's cause, not the package.
    QFETCH(bool, folderForm);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no mount namespace of the test's own: small file systems cannot be made");
    const QString package = m_root->filePath(folderForm ? QStringLiteral("place/Sound/Sound.sscript")
                                                        : QStringLiteral("place/Sound.sscript"));
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    if (folderForm) {
        const QString archive = m_root->filePath(QStringLiteral("Sound.sscript"));
        QVERIFY(writeSamplePackage(archive));
        QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"),
                                                             QFileInfo(package).absolutePath()}),
                 0);
        QVERIFY(TestSupport::writeFile(package, QByteArray()));
    } else {
        QVERIFY(writeSamplePackage(package));
    }
    const QString temp = m_core->tempFolder();
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(ScripterTests::mountSmall(temp, 100));
    m_mounts << temp;
    QVERIFY(ScripterTests::fill(temp, 0));
    {
        BoxAnswerer answers(QMessageBox::Ok, QStringLiteral("open-with-full-data-root-")
                                                 + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(!m_core->packageProcessor()->openPackage(package, nullptr));
        QCOMPARE(answers.titles(), QStringList{QStringLiteral("File open error")});
        const QString text = answers.texts().value(0);
        if (folderForm) {
            QCOMPARE(text, QStringLiteral("The script package folder '%1' could not be opened.\n\nIts files can't be "
                                          "collected in the temporary folder '%2': No space left on device")
                               .arg(QFileInfo(package).absolutePath(), temp));
        } else {
            const QString head = QStringLiteral("The script package 'Sound.sscript' could not be opened.\n\nIt can't be "
                                                "unpacked into the temporary folder '%1': ")
                                     .arg(temp);
            QVERIFY2(text.startsWith(head)
                         && (text.contains(QStringLiteral("the disk has free now"))
                             || text.endsWith(QStringLiteral("No space left on device"))),
                     qPrintable(text));
        }
    }
    // Room again: the same package opens.
    QVERIFY(QFile::remove(temp + QStringLiteral("/filler")));
    BoxAnswerer answers(QMessageBox::Ok);
    QVERIFY(m_core->packageProcessor()->openPackage(package, nullptr));
    QCOMPARE(answers.titles(), QStringList());
}

void tst_ScripterSaveFailures::workingFoldersNotTaken_data()
{
    // "locked": another program's save in progress holds its note;
    // "outside": a commit record names a place outside the package.
    QTest::addColumn<QString>("kind");
    QTest::newRow("a save in progress") << "locked";
    QTest::newRow("a record naming another place") << "outside";
}

void tst_ScripterSaveFailures::workingFoldersNotTaken()
{
    // Working folders beside a package that are no save a kill cut off are
    // left as they are by its open: nothing is put in place, nothing said.
    QFETCH(QString, kind);
    const QString folder = m_root->makeFolder(QStringLiteral("place"));
    const QString package = folder + QStringLiteral("/Pkg.sscript");
    QVERIFY(writeSamplePackage(package));
    const QByteArray before = readFile(package);
    const QString working = folder + QStringLiteral("/.WendroScripter-save_00112233");
    QVERIFY(QDir().mkpath(working + QStringLiteral("/staging")));
    const QString note = working + QStringLiteral("/package");
    QVERIFY(TestSupport::writeFile(note, "{\"package\": \"" + QFileInfo(package).canonicalFilePath().toUtf8() + "\"}"));
    const QString outside = m_root->writeFile(QStringLiteral("elsewhere/other.txt"), "another's file");
    QVERIFY(TestSupport::writeFile(working + QStringLiteral("/staging/other.txt.abcdef"), "staged"));
    QVERIFY(TestSupport::writeFile(working + QStringLiteral("/staging/Pkg.sscript.abcdef"), "staged"));
    const QByteArray target = kind == QLatin1String("outside") ? outside.toUtf8() : package.toUtf8();
    QVERIFY(TestSupport::writeFile(working + QStringLiteral("/commit.json"),
                                   "{\"files\": [{\"staged\": \"Pkg.sscript.abcdef\", \"target\": \"" + package.toUtf8()
                                       + "\"}, {\"staged\": \"other.txt.abcdef\", \"target\": \"" + target + "\"}]}"));
    std::unique_ptr<QProcess> holder;
    if (kind == QLatin1String("locked")) {
        // The lock of another process, as a save in progress holds it.
        holder = std::make_unique<QProcess>();
        holder->start(QStringLiteral("flock"), {QStringLiteral("-x"), note, QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(holder->waitForStarted());
        QVERIFY(QTest::qWaitFor([&] {
            const int fd = ::open(QFile::encodeName(note).constData(), O_RDONLY | O_CLOEXEC);
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        }, 10000));
    }
    {
        BoxAnswerer answers(QMessageBox::Ok);
        QVERIFY(m_core->packageProcessor()->openPackage(package, nullptr));
        QCOMPARE(answers.titles(), QStringList());
    }
    if (holder) {
        holder->kill();
        holder->waitForFinished();
    }
    QCOMPARE(readFile(package), before);
    QCOMPARE(readFile(outside), QByteArray("another's file"));
    QVERIFY(QFileInfo::exists(working + QStringLiteral("/commit.json")));
    QCOMPARE(readFile(working + QStringLiteral("/staging/Pkg.sscript.abcdef")), QByteArray("staged"));
}

int main(int argc, char **argv)
{
    // Before any thread starts: every thread is to see the test's mounts.
    ScripterTests::enterPrivateMounts();
    QApplication application(argc, argv);
    tst_ScripterSaveFailures test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scriptersavefailures.moc"
