// The designer's file-system operations on temporary XDG folders: the
// application-data folder with its migration, the standard folders, the
// desktop opener (a fake "xdg-open" first on the PATH), the entry listing,
// copying and moving through the copier and its dialog (conflicts,
// refusals, refreshes of the sending pane, two copiers racing for one
// name), deleting to the Trash with a cancel, and the file icons.
#include "designer/filesystem/copydialog.h"
#include "designer/filesystem/filecopier.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/filesystem/macfileiconprovider.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/settingsstores.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Omvika::FileCopier;
using Omvika::FileSystemManager;

namespace {

// Milliseconds, as the QTRY macros take them. It is a ceiling and not a delay: the macros keep
// running the event loop and go on as soon as their condition holds.
constexpr int kTimeout = 30000;

// Makes the parent folders first, so a test can name a deep path at once. The result of mkpath is
// not looked at, because a missing folder makes the open fail. An existing file is truncated; a
// short write gives false.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as "<missing>", which lets the data tables expect an absent
// file in the same column as a file's content. An empty file still gives an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Names in `folder`, hidden ones included, sorted.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets the modification time, so a larger number means an older file: 100 is older than 10. The
// QVERIFYs return from this helper only; on a failure the calling test is marked failed but runs
// on.
void setAge(const QString &path, int secondsAgo)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo),
                             QFileDevice::FileModificationTime));
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and around each row of a _data table. FileSystemManager keeps its copier, dialog, sender and
// hooks in static members, so these outlive the manager object, and the two fixtures have to reset
// them by hand.
class tst_FileSystemManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applicationDataFolderIsMadeAndMigratedOnce();
    void changedVersionRefreshesAnOlderLayout_data();
    void changedVersionRefreshesAnOlderLayout();
    void standardFolders();
    void exploreFolderPassesThePathAsOneArgument_data();
    void exploreFolderPassesThePathAsOneArgument();
    void entriesAreListedInPreOrder();
    void lessThanByLength_data();
    void lessThanByLength();

    void copyQueuesFilesAndFoldersIntoOneDestination();
    void moveLeavesNothingBehind();
    void finishedCopyRefreshesTheSendingPane_data();
    void finishedCopyRefreshesTheSendingPane();
    void conflictsFollowThePolicy_data();
    void conflictsFollowThePolicy();
    void defaultPolicyAsksTheUser();
    void copyOntoItselfIsRefused_data();
    void copyOntoItselfIsRefused();
    void secondCopyReplacesTheFirstCopier();
    void twoCopiersRacingForOneName();

    void deleteCancelledAfterTheFirstPath();
    void iconsAreSixteenPixels();

private:
    // The XDG trash layout keeps the deleted items in "files", below the trash folder itself.
    QString trashFiles() const { return m_trash.filePath(QStringLiteral("files")); }

    // Holds the home, user and system data folders that the environment variables point to. init()
    // empties it, while the path stays the same for the whole run.
    QTemporaryDir m_xdg;
    // Neither init() nor cleanup() empties this one. The delete test compares its whole listing,
    // so another test that trashes something earlier would change that result.
    QTemporaryDir m_trash;
    // Scratch space for sources and destinations, emptied by cleanup() after each test.
    QTemporaryDir m_work;
    // Supplies the main window that becomes parent of the copier and its dialog, and records the
    // pane refreshes. It is made before the manager and released after it.
    std::unique_ptr<FakeWorkspaceCore> m_workspace;
    std::unique_ptr<FileSystemManager> m_manager;
    // The PATH from before any test, kept because the opener test puts its own folder in front.
    QByteArray m_path;
};

// The environment is set once for the process, and started programs inherit it. Later tests rely
// on these variables still pointing into the temporary folders, so a test that changes one has to
// put it back.
void tst_FileSystemManager::initTestCase()
{
    QVERIFY(m_xdg.isValid() && m_trash.isValid());
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                   nullptr);
    qputenv("HOME", m_xdg.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", m_xdg.filePath(QStringLiteral("user")).toUtf8());
    qputenv("XDG_DATA_DIRS", m_xdg.filePath(QStringLiteral("system")).toUtf8());
    qputenv("LOMVARD_TRASH_DIR", m_trash.path().toUtf8());
    m_path = qgetenv("PATH");
}

void tst_FileSystemManager::init()
{
    // This removes the folder itself and not just its content; the mkpath calls below bring it
    // back under the same path, so the variables set in initTestCase() stay right.
    QVERIFY(QDir(m_xdg.path()).removeRecursively());
    QVERIFY(QDir().mkpath(m_xdg.filePath(QStringLiteral("user"))));
    QVERIFY(QDir().mkpath(m_xdg.filePath(QStringLiteral("system"))));
    QVERIFY(QDir().mkpath(m_xdg.filePath(QStringLiteral("home"))));
    QVERIFY(m_work.isValid());
    m_workspace = std::make_unique<FakeWorkspaceCore>();
    m_manager = std::make_unique<FileSystemManager>();
    // A sender left from an earlier row would point to a pane of a workspace that is gone. Null
    // also stands for a copy started from neither pane.
    FileSystemManager::m_SenderWidget = nullptr;
}

// Runs after failed tests too, so the state that tests share is restored here and not at the end
// of each test.
void tst_FileSystemManager::cleanup()
{
    // Copier and dialog are children of the workspace's main window, so they go first, while that
    // window and the policy they may still ask exist.
    FileSystemManager::destroyCopiers();
    // The policies and hooks set by the tests capture local variables by reference. Once the test
    // function has returned, a call to one of them would use dead variables.
    FileSystemManager::setConflictPolicy({});
    FileSystemManager::setDeleteStepHook({});
    m_manager.reset();
    m_workspace.reset();
    qputenv("PATH", m_path);
    // As with m_xdg, the folder itself goes and is made again, so m_work keeps its path for the
    // next test.
    QDir(m_work.path()).removeRecursively();
    QDir().mkpath(m_work.path());
}

// The first call finds no user folder and fills it from the system folder of the former company;
// the second finds it and must leave it alone.
void tst_FileSystemManager::applicationDataFolderIsMadeAndMigratedOnce()
{
    const QString company = DVCore::EnvManager::company(DVCore::CompanyCustomInternal);
    const QString designer = DVCore::EnvManager::appDesignerName(DVCore::ProductCustomInternal);
    const QString former = DVCore::EnvManager::company(DVCore::CompanyFormer);
    // Pins the name, since the paths below are built from the same function and would agree with
    // each other even if it returned something else.
    QCOMPARE(designer, QStringLiteral("Lomvard Designer"));
    const QString old = m_xdg.filePath(QStringLiteral("system/%1/%2").arg(former, designer));
    QVERIFY(writeFile(old + QStringLiteral("/flows/a.xml"), "old flow"));

    const QString expected = m_xdg.filePath(QStringLiteral("user/%1/%2").arg(company, designer));
    QCOMPARE(FileSystemManager::getApplicationDataPath(), expected);
    QCOMPARE(readFile(expected + QStringLiteral("/flows/a.xml")), QByteArray("old flow"));

    // Second start: the folder exists, nothing is copied again.
    QVERIFY(writeFile(old + QStringLiteral("/flows/b.xml"), "later"));
    // With the migrated file gone and a new one in the old folder, a repeated migration would show
    // in either of two ways: a.xml comes back or b.xml arrives. The empty listing below rules out
    // both.
    QVERIFY(QFile::remove(expected + QStringLiteral("/flows/a.xml")));
    QCOMPARE(FileSystemManager::getApplicationDataPath(), expected);
    QCOMPARE(namesIn(expected + QStringLiteral("/flows")), QStringList());
}

// The system file replaces the user's only when the version changed, a user file exists and that
// file is the older one. In the first row the user file is 100 seconds old and the system file 10,
// so "system" is expected; the second row swaps the ages and keeps "user".
void tst_FileSystemManager::changedVersionRefreshesAnOlderLayout_data()
{
    QTest::addColumn<QString>("versionChanged");
    QTest::addColumn<int>("userAge");   // seconds; -1: no user file
    QTest::addColumn<int>("systemAge");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("older user file") << "Yes" << 100 << 10 << QByteArray("system");
    QTest::newRow("newer user file") << "Yes" << 10 << 100 << QByteArray("user");
    // An age of -1 skips writing the user file. It must stay absent: the refresh updates a layout
    // but does not create one.
    QTest::newRow("no user file") << "Yes" << -1 << 10 << QByteArray("<missing>");
    QTest::newRow("version not changed") << "No" << 100 << 10 << QByteArray("user");
    QTest::newRow("not set") << "" << 100 << 10 << QByteArray("user");
}

void tst_FileSystemManager::changedVersionRefreshesAnOlderLayout()
{
    QFETCH(QString, versionChanged);
    QFETCH(int, userAge);
    QFETCH(int, systemAge);
    QFETCH(QByteArray, expected);
    const QString former = DVCore::EnvManager::company(DVCore::CompanyFormer);
    // Unlike the migration test, this path is built with the former company and the mixed-case
    // product name. The same tail is used below both data folders, so the two files are
    // counterparts.
    const QString tail = QStringLiteral("/%1/%2/flowsPaneLayout.xml")
                             .arg(former, DVCore::EnvManager::appDesignerName(DVCore::ProductMixedCase));
    const QString system = m_xdg.filePath(QStringLiteral("system")) + tail;
    const QString user = m_xdg.filePath(QStringLiteral("user")) + tail;
    QVERIFY(writeFile(system, "system"));
    setAge(system, systemAge);
    // Not a first start: no migration copies the whole folder.
    QVERIFY(QDir().mkpath(QFileInfo(user).absolutePath()));
    if (userAge >= 0) {
        QVERIFY(writeFile(user, "user"));
        setAge(user, userAge);
    }
    {
        // The inner scope lets go of this store before the manager is called; the check at the end
        // opens the setting anew.
        auto store = DVCore::SettingsStores::open(
            QSettings::UserScope, former,
            DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
        // The "not set" row removes the key instead of storing an empty text, so the case of a
        // missing value is covered.
        if (versionChanged.isEmpty())
            store->remove(QStringLiteral("VersionChanged"));
        else
            store->setValue(QStringLiteral("VersionChanged"), versionChanged);
    }
    FileSystemManager::getApplicationDataPath();
    QCOMPARE(readFile(user), expected);
    // The setting is only read.
    auto store = DVCore::SettingsStores::open(
        QSettings::UserScope, former, DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    // A missing key reads back as an empty string, which equals the empty versionChanged of the
    // "not set" row. One comparison therefore serves all rows.
    QCOMPARE(store->value(QStringLiteral("VersionChanged")).toString(), versionChanged);
}

// Covers the override variable and its fallback, and the Documents folder below the temporary
// HOME.
void tst_FileSystemManager::standardFolders()
{
    QTemporaryDir applications;
    qputenv("LOMVARD_APPLICATIONS_DIR", applications.path().toUtf8());
    QCOMPARE(FileSystemManager::getApplicationsPath(), applications.path());
    // Unset here because cleanup() does not touch this variable, and because the next line needs
    // the fallback.
    qunsetenv("LOMVARD_APPLICATIONS_DIR");
    QCOMPARE(FileSystemManager::getApplicationsPath(), QStringLiteral("/usr/bin"));

    // Documents is found, never made.
    const QString documents = m_xdg.filePath(QStringLiteral("home/Documents"));
    QCOMPARE(FileSystemManager::getMyDocumentsPath(), QString());
    QVERIFY(!QFileInfo::exists(documents));
    QVERIFY(QDir().mkpath(documents));
    QCOMPARE(FileSystemManager::getMyDocumentsPath(), documents);
}

// Each name becomes a folder below a test root, except that an empty name gives an empty target.
// None contains a slash, so each stays a single path component.
void tst_FileSystemManager::exploreFolderPassesThePathAsOneArgument_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("plain folder") << "Hot folder" << true;
    // Were the path put into a shell command line, the semicolon, the substitution or the
    // backquotes would take effect, and "pwned" would appear in the working folder. As a plain
    // argument it is only an odd folder name.
    QTest::newRow("shell text") << "a;touch pwned $(touch pwned2) `x` 'q' \"d\"" << true;
    QTest::newRow("option-like") << "-n --help" << true;
    QTest::newRow("missing") << "gone" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_FileSystemManager::exploreFolderPassesThePathAsOneArgument()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    const QString bin = m_work.filePath(QStringLiteral("bin"));
    const QString record = m_work.filePath(QStringLiteral("opened.txt"));
    // The script prints each argument on a line of its own, so a path split at its blanks would
    // give several lines: "Hot folder" must not end as "Hot" and "folder". It writes to a .part
    // file and renames it, so the record is complete as soon as it exists and the polling below
    // cannot read half of it.
    QVERIFY(writeFile(bin + QStringLiteral("/xdg-open"),
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toUtf8()
                          + ".part\"\nmv \"" + record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n"));
    QVERIFY(QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The fake folder comes first and hides a real xdg-open; the rest of the PATH stays because
    // the script needs mv.
    qputenv("PATH", bin.toUtf8() + ':' + m_path);
    const QString root = m_work.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    const QString target = name.isEmpty() ? QString() : root + QLatin1Char('/') + name;
    if (exists)
        QVERIFY(QDir().mkpath(target));

    FileSystemManager::exploreFolder(target, nullptr);
    if (!exists) {
        // A later, real call shows whether this one started the opener.
        FileSystemManager::exploreFolder(root, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), kTimeout);
        QCOMPARE(readFile(record), root.toUtf8() + '\n');
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), kTimeout);
    QCOMPARE(readFile(record), target.toUtf8() + '\n');
    // Nothing else may have appeared beside the target, such as a folder made from a fragment of
    // the name.
    QCOMPARE(namesIn(root), QStringList{name});
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

// The walk returns folders and files in separate lists, with the start folder as the first folder.
// Hidden files and linked folders are left out.
void tst_FileSystemManager::entriesAreListedInPreOrder()
{
    const QString root = m_work.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(root + QStringLiteral("/.hidden"), "h"));
    QVERIFY(writeFile(root + QStringLiteral("/sub/b.txt"), "b"));
    QVERIFY(writeFile(root + QStringLiteral("/sub/deeper/c.txt"), "c"));
    // A link back to the root would make the walk endless.
    QVERIFY(QFile::link(root, root + QStringLiteral("/sub/loop")));
    QStringList folders;
    QStringList files;
    FileSystemManager::generateEntriesList(folders, files, QDir(root));
    QCOMPARE(folders.value(0), root);
    // The root, "sub" and "sub/deeper". The link "sub/loop" would be a fourth entry if it were
    // followed or listed.
    QCOMPARE(folders.size(), 3);
    QVERIFY(folders.indexOf(root + QStringLiteral("/sub"))
            < folders.indexOf(root + QStringLiteral("/sub/deeper")));
    // Sorted because only the set of files matters here; the order is checked for the folders
    // alone, where a parent has to come before its child.
    files.sort();
    QCOMPARE(files, (QStringList{root + QStringLiteral("/a.txt"), root + QStringLiteral("/sub/b.txt"),
                                 root + QStringLiteral("/sub/deeper/c.txt")}));
}

// Despite the name, the longer text counts as less, so a sort with this function puts the longest
// first.
void tst_FileSystemManager::lessThanByLength_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("longer first") << "abc" << "ab" << true;
    QTest::newRow("shorter first") << "ab" << "abc" << false;
    // Equal lengths must give false both ways round. A comparison that gave true here would not be
    // a strict weak ordering, which std::sort requires.
    QTest::newRow("equal length") << "ab" << "cd" << false;
}

void tst_FileSystemManager::lessThanByLength()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(Omvika::lessThanByLength(a, b), less);
}

// One call takes two files and a folder tree, and one done signal ends the whole batch.
void tst_FileSystemManager::copyQueuesFilesAndFoldersIntoOneDestination()
{
    const QString source = m_work.filePath(QStringLiteral("source"));
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(writeFile(source + QStringLiteral("/one.pdf"), QByteArray(300000, 'x')));
    QVERIFY(writeFile(source + QStringLiteral("/job/page.pdf"), "page"));
    // A hidden file inside a copied folder has to travel with it, although generateEntriesList()
    // leaves hidden files out.
    QVERIFY(writeFile(source + QStringLiteral("/job/.settings"), "hidden"));
    QVERIFY(writeFile(source + QStringLiteral("/job/sub/deep.txt"), "deep"));
    QVERIFY(writeFile(source + QStringLiteral("/two.txt"), "two"));

    FileSystemManager::copyFiles(
        QList<QUrl>{QUrl::fromLocalFile(source + QStringLiteral("/one.pdf")),
                    QUrl::fromLocalFile(source + QStringLiteral("/job")),
                    QUrl::fromLocalFile(source + QStringLiteral("/two.txt"))},
        destination);
    QCOMPARE(FileSystemManager::m_CopyPath, destination);
    QVERIFY(FileSystemManager::m_FileCopier);
    QVERIFY(FileSystemManager::m_CopyDialog);
    QCOMPARE(FileSystemManager::m_FileCopier->parent(), m_workspace->mainWindow());
    QCOMPARE(FileSystemManager::m_CopyDialog->parentWidget(), m_workspace->mainWindow());
    QVERIFY(FileSystemManager::m_CopyDialog->autoClose());
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kTimeout);
    // The argument tells whether there were errors; in the refusal test below it is true.
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QCOMPARE(namesIn(destination), (QStringList{"job", "one.pdf", "two.txt"}));
    QCOMPARE(namesIn(destination + QStringLiteral("/job")), (QStringList{".settings", "page.pdf", "sub"}));
    QCOMPARE(readFile(destination + QStringLiteral("/job/sub/deep.txt")), QByteArray("deep"));
    QCOMPARE(readFile(destination + QStringLiteral("/one.pdf")), QByteArray(300000, 'x'));
    QCOMPARE(namesIn(source), (QStringList{"job", "one.pdf", "two.txt"}));
    // The dialog closes itself after a batch without errors. It learns of the end through the
    // event loop, perhaps after the spy, hence the wait.
    QTRY_VERIFY(!FileSystemManager::m_CopyDialog->isVisible());
}

void tst_FileSystemManager::moveLeavesNothingBehind()
{
    const QString source = m_work.filePath(QStringLiteral("source"));
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    // This companion is not in the list given to moveFiles(), yet it has to follow a.txt. Left
    // behind, it would keep the source folder from being empty.
    QVERIFY(writeFile(source + QStringLiteral("/._a.txt"), "companion"));
    QVERIFY(writeFile(source + QStringLiteral("/folder/b.txt"), "b"));
    FileSystemManager::moveFiles(QStringList{source + QStringLiteral("/a.txt"),
                                             source + QStringLiteral("/folder")},
                                 destination);
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kTimeout);
    QCOMPARE(namesIn(source), QStringList());
    QCOMPARE(namesIn(destination), (QStringList{"._a.txt", "a.txt", "folder"}));
    QCOMPARE(readFile(destination + QStringLiteral("/folder/b.txt")), QByteArray("b"));
}

// "D" only stands for the destination, whose real path the test puts in later. What the rows
// decide is which pane hears of the copy, and that it does so once.
void tst_FileSystemManager::finishedCopyRefreshesTheSendingPane_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("filesRefreshes");
    QTest::addColumn<QStringList>("foldersShows");
    QTest::newRow("files pane") << "files" << QStringList{"D"} << QStringList();
    QTest::newRow("folders pane") << "folders" << QStringList() << QStringList{"D"};
    QTest::newRow("canvas") << "" << QStringList() << QStringList();
}

void tst_FileSystemManager::finishedCopyRefreshesTheSendingPane()
{
    QFETCH(QString, sender);
    QFETCH(QStringList, filesRefreshes);
    QFETCH(QStringList, foldersShows);
    const QString destination = m_work.filePath(QStringLiteral("D"));
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("a.txt")), "a"));
    // The sender is set before the copy starts. For the "canvas" row it stays null from init(),
    // and neither pane may be refreshed.
    if (sender == QLatin1String("files"))
        FileSystemManager::m_SenderWidget = m_workspace->filesPaneWidget();
    else if (sender == QLatin1String("folders"))
        FileSystemManager::m_SenderWidget = m_workspace->foldersPaneWidget();
    FileSystemManager::copyFiles(QStringList{m_work.filePath(QStringLiteral("a.txt"))}, destination);
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kTimeout);
    // Gives a refresh that is still queued when done arrives the chance to run before the lists
    // are compared.
    QCoreApplication::processEvents();
    for (QString &path : filesRefreshes)
        path = destination;
    for (QString &path : foldersShows)
        path = destination;
    QCOMPARE(m_workspace->filesPaneRefreshes, filesRefreshes);
    QCOMPARE(m_workspace->foldersPaneShows, foldersShows);
}

// The columns hold the final content of a.txt, f/inner.txt and z.txt. Only z.txt has no
// counterpart in the destination, so it shows whether the batch went on: it arrives after a skip
// but is "<missing>" after a cancel.
void tst_FileSystemManager::conflictsFollowThePolicy_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("inFolder");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<bool>("canceled");
    QTest::newRow("overwrite") << int(FileCopier::Conflict::Overwrite) << QByteArray("new")
                               << QByteArray("new inner") << QByteArray("later") << false;
    QTest::newRow("skip") << int(FileCopier::Conflict::Skip) << QByteArray("old")
                          << QByteArray("old inner") << QByteArray("later") << false;
    QTest::newRow("cancel") << int(FileCopier::Conflict::Cancel) << QByteArray("old")
                            << QByteArray("old inner") << QByteArray("<missing>") << true;
}

void tst_FileSystemManager::conflictsFollowThePolicy()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, inFolder);
    QFETCH(QByteArray, later);
    QFETCH(bool, canceled);
    const QString source = m_work.filePath(QStringLiteral("source"));
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "new"));
    QVERIFY(writeFile(source + QStringLiteral("/f/inner.txt"), "new inner"));
    QVERIFY(writeFile(source + QStringLiteral("/z.txt"), "later"));
    QVERIFY(writeFile(destination + QStringLiteral("/a.txt"), "old"));
    QVERIFY(writeFile(destination + QStringLiteral("/f/inner.txt"), "old inner"));
    QStringList asked;
    // Records the names in the order of the questions, so the test checks when the copier asks as
    // well as what it does with the answer.
    FileSystemManager::setConflictPolicy([&](const QString &, const QString &existing) {
        asked.append(QFileInfo(existing).fileName());
        return FileCopier::Conflict(answer);
    });
    FileSystemManager::copyFiles(QStringList{source + QStringLiteral("/a.txt"),
                                             source + QStringLiteral("/f"),
                                             source + QStringLiteral("/z.txt")},
                                 destination);
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QSignalSpy cancelled(FileSystemManager::m_FileCopier, &FileCopier::canceled);
    // A batch ends with either done or canceled. Waiting for the sum to reach 1 covers both, and
    // the next line tells which one it was.
    QTRY_COMPARE_WITH_TIMEOUT(done.count() + cancelled.count(), 1, kTimeout);
    QCOMPARE(cancelled.count(), canceled ? 1 : 0);
    QCOMPARE(readFile(destination + QStringLiteral("/a.txt")), file);
    QCOMPARE(readFile(destination + QStringLiteral("/f/inner.txt")), inFolder);
    QCOMPARE(readFile(destination + QStringLiteral("/z.txt")), later);
    // The folder "f" is a conflict of its own. Overwriting it means going into it, which raises
    // the question for inner.txt; skipping it leaves its content unvisited, so two names remain. A
    // cancel ends at the first question, and mid(0, 1) gives just a.txt.
    if (answer == int(FileCopier::Conflict::Overwrite))
        QCOMPARE(asked, (QStringList{"a.txt", "f", "inner.txt"}));
    else
        QCOMPARE(asked, (QStringList{"a.txt", "f"}).mid(0, canceled ? 1 : 2));
    // No temporary copy is left anywhere.
    QCOMPARE(namesIn(destination).filter(QStringLiteral(".~#")), QStringList());
    QCOMPARE(namesIn(destination + QStringLiteral("/f")), QStringList{"inner.txt"});
    QCOMPARE(readFile(source + QStringLiteral("/a.txt")), QByteArray("new"));
}

// No policy is set here, so the copier falls back to the message box, which FakePrompts answers
// with a prepared Yes.
void tst_FileSystemManager::defaultPolicyAsksTheUser()
{
    FakePrompts prompts;
    prompts.messageAnswers = {QMessageBox::Yes};
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    // Much larger than the old three bytes, so a copy that stopped early could not pass the
    // comparison at the end.
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("a.txt")), QByteArray(600000, 'n')));
    QVERIFY(writeFile(destination + QStringLiteral("/a.txt"), "old"));
    FileSystemManager::copyFiles(QStringList{m_work.filePath(QStringLiteral("a.txt"))}, destination);
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kTimeout);
    QCOMPARE(prompts.calls.size(), 1);
    QCOMPARE(prompts.calls.at(0).icon, QMessageBox::Question);
    QCOMPARE(prompts.calls.at(0).buttons,
             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QVERIFY(prompts.calls.at(0).text.contains(QStringLiteral("\"a.txt\" already exists")));
    QCOMPARE(readFile(destination + QStringLiteral("/a.txt")), QByteArray(600000, 'n'));
}

// Both columns are relative to the work folder, and "." is that folder itself. In the last row "f"
// would be copied into "f/g", a folder that is part of what is being copied.
void tst_FileSystemManager::copyOntoItselfIsRefused_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("into");
    QTest::newRow("file into its own folder") << "a.txt" << ".";
    QTest::newRow("folder into its own folder") << "f" << ".";
    QTest::newRow("folder into itself") << "f" << "f";
    QTest::newRow("folder below itself") << "f" << "f/g";
}

void tst_FileSystemManager::copyOntoItselfIsRefused()
{
    QFETCH(QString, item);
    QFETCH(QString, into);
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("a.txt")), "keep me"));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("f/g/b.txt")), "keep me too"));
    int asked = 0;
    // The policy would allow overwriting, so only the copier's own check can protect the files.
    // The count must stay 0: the refusal comes before any question.
    FileSystemManager::setConflictPolicy([&](const QString &, const QString &) {
        ++asked;
        return FileCopier::Conflict::Overwrite;
    });
    FileSystemManager::copyFiles(QStringList{m_work.filePath(item)},
                                 QDir::cleanPath(m_work.filePath(into)));
    // The refusal needs no disk work: the copier's thread may have ended
    // the batch (and sent done) before a spy made after the call listens,
    // so the end is read from the copier, busy from the call on.
    QSignalSpy done(FileSystemManager::m_FileCopier, &FileCopier::done);
    QTRY_VERIFY_WITH_TIMEOUT(!FileSystemManager::m_FileCopier->isBusy(), kTimeout);
    QVERIFY(done.count() <= 1);
    if (done.count() == 1)
        QCOMPARE(done.at(0).at(0).toBool(), true);
    QCOMPARE(asked, 0);
    // One refused item makes one error, even for a folder with content below it.
    QCOMPARE(FileSystemManager::m_FileCopier->errors().size(), 1);
    QCOMPARE(readFile(m_work.filePath(QStringLiteral("a.txt"))), QByteArray("keep me"));
    QCOMPARE(readFile(m_work.filePath(QStringLiteral("f/g/b.txt"))), QByteArray("keep me too"));
    QCOMPARE(namesIn(m_work.filePath(QStringLiteral("f/g"))), QStringList{"b.txt"});
    // The failure stays on screen (the dialog hears of the end through the
    // event loop, possibly after the spy did).
    Omvika::CopyDialog *dialog = FileSystemManager::m_CopyDialog;
    auto *errors = dialog->findChild<QListWidget *>(QStringLiteral("copyErrors"));
    QVERIFY(errors);
    QTRY_VERIFY_WITH_TIMEOUT(errors->isVisible(), kTimeout);
    QVERIFY(dialog->isVisible());
    QCOMPARE(errors->count(), 1);
    // currentDataTag() returns a char pointer; the QByteArray makes this a comparison of text and
    // not of addresses.
    if (QTest::currentDataTag() == QByteArray("folder into itself"))
        TestSupport::saveScreenshot(dialog, QStringLiteral("copy-dialog-failure"));
}

void tst_FileSystemManager::secondCopyReplacesTheFirstCopier()
{
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("a.bin")), QByteArray(1 << 20, 'a')));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("b.txt")), "b"));
    QVERIFY(writeFile(destination + QStringLiteral("/a.bin"), "old"));
    // The first copy waits for its conflict answer; meanwhile the user
    // starts a second one.
    QPointer<FileCopier> first;
    QPointer<Omvika::CopyDialog> firstDialog;
    bool firstVisible = false;
    int asked = 0;
    FileSystemManager::setConflictPolicy([&](const QString &, const QString &) {
        // Only the first question starts the second copy. Without the count, a further question
        // would start yet another one from inside the policy.
        if (++asked == 1) {
            // firstDialog is filled in only after copyFiles() has returned, so this also requires
            // that the question comes later, from the event loop.
            firstVisible = firstDialog && firstDialog->isVisible();
            TestSupport::saveScreenshot(FileSystemManager::m_CopyDialog, QStringLiteral("copy-dialog"));
            FileSystemManager::copyFiles(QStringList{m_work.filePath(QStringLiteral("b.txt"))}, destination);
        }
        // The replaced copier still gets Overwrite as its answer, but it must not act on it any
        // more: a.bin is expected to hold "old" at the end.
        return FileCopier::Conflict::Overwrite;
    });
    FileSystemManager::copyFiles(QStringList{m_work.filePath(QStringLiteral("a.bin"))}, destination);
    first = FileSystemManager::m_FileCopier;
    firstDialog = FileSystemManager::m_CopyDialog;
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, kTimeout);
    QVERIFY(firstVisible);
    QVERIFY(first.isNull());
    QVERIFY(firstDialog.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!FileSystemManager::m_FileCopier->isBusy(), kTimeout);
    QCOMPARE(readFile(destination + QStringLiteral("/b.txt")), QByteArray("b"));
    // The first copy stopped before it replaced anything.
    QCOMPARE(readFile(destination + QStringLiteral("/a.bin")), QByteArray("old"));
    QCOMPARE(namesIn(destination), (QStringList{"a.bin", "b.txt"}));
}

// Uses two copiers directly, because the manager keeps one at a time and a second copyFiles()
// would replace the first.
void tst_FileSystemManager::twoCopiersRacingForOneName()
{
    const QString destination = m_work.filePath(QStringLiteral("destination"));
    QVERIFY(QDir().mkpath(destination));
    // 2 MiB of '1' against 3 MiB of '2': length and bytes both differ, so a mixture or a cut-off
    // file matches neither.
    const QByteArray one(2 << 20, '1');
    const QByteArray two(3 << 20, '2');
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("one/job.pdf")), one));
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("two/job.pdf")), two));
    FileCopier first;
    FileCopier second;
    const auto overwrite = [](const QString &, const QString &) { return FileCopier::Conflict::Overwrite; };
    first.setConflictPolicy(overwrite);
    second.setConflictPolicy(overwrite);
    QSignalSpy firstDone(&first, &FileCopier::done);
    QSignalSpy secondDone(&second, &FileCopier::done);
    // In the first round the destination starts empty; from the second on, job.pdf is already
    // there and both copiers meet a conflict. The spies are never cleared, so the expected count
    // is round + 1.
    for (int round = 0; round < 5; ++round) {
        first.copy(m_work.filePath(QStringLiteral("one/job.pdf")), destination);
        second.copy(m_work.filePath(QStringLiteral("two/job.pdf")), destination);
        QTRY_COMPARE_WITH_TIMEOUT(firstDone.count(), round + 1, kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(secondDone.count(), round + 1, kTimeout);
        // Which copier wins is left open. The file must be one of the two in full, with no
        // temporary file beside it.
        const QByteArray arrived = readFile(destination + QStringLiteral("/job.pdf"));
        QVERIFY2(arrived == one || arrived == two, "a mixed or partial copy");
        QCOMPARE(namesIn(destination), QStringList{"job.pdf"});
    }
}

// deleteFiles() works through its list before it returns, so the results can be checked right
// after the call.
void tst_FileSystemManager::deleteCancelledAfterTheFirstPath()
{
    QStringList paths;
    for (const char *name : {"first.pdf", "second.pdf", "third"}) {
        const QString path = m_work.filePath(QString::fromLatin1(name));
        // "third" becomes a folder with a file inside, the other two are plain files, so the list
        // mixes both kinds.
        QVERIFY(writeFile(path + (QByteArray(name) == "third" ? QStringLiteral("/inner") : QString()), name));
        paths.append(path);
    }
    QList<int> steps;
    QPointer<QProgressDialog> seen;
    FileSystemManager::setDeleteStepHook([&](QProgressDialog *dialog, int index) {
        steps.append(index);
        seen = dialog;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Deleting files"));
        QCOMPARE(dialog->minimumDuration(), 1500);
        QCOMPARE(dialog->maximum(), 3);
        QCOMPARE(dialog->parentWidget(), m_workspace->mainWindow());
        // Cancelling at index 0 still lets the first path go to the Trash; it stops the loop
        // before index 1, so the hook runs only once.
        if (index == 0)
            dialog->cancel();
    });
    FileSystemManager::deleteFiles(paths);
    QCOMPARE(steps, QList<int>{0});
    // The progress dialog must not outlive the call, whether or not it was cancelled.
    QVERIFY(seen.isNull());
    QCOMPARE(namesIn(trashFiles()), QStringList{"first.pdf"});
    QVERIFY(!QFileInfo::exists(paths.at(0)));
    QVERIFY(QFileInfo::exists(paths.at(1)));
    QVERIFY(QFileInfo::exists(paths.at(2)));

    // Without a cancel every path goes, a missing one is skipped.
    FileSystemManager::setDeleteStepHook({});
    FileSystemManager::deleteFiles({paths.at(1), m_work.filePath(QStringLiteral("missing")), paths.at(2)});
    // first.pdf is still there from the cancelled run. "third" is one entry, as the folder is
    // moved whole.
    QCOMPARE(namesIn(trashFiles()), (QStringList{"first.pdf", "second.pdf", "third"}));
}

// A path that does not exist gives a null icon; a file and a folder each give an icon with 16 by
// 16 as its single size.
void tst_FileSystemManager::iconsAreSixteenPixels()
{
    Omvika::MacFileIconProvider provider;
    QVERIFY(provider.icon(QFileInfo(m_work.filePath(QStringLiteral("nothing")))).isNull());
    QVERIFY(writeFile(m_work.filePath(QStringLiteral("a.txt")), "a"));
    for (const QString &path : {m_work.filePath(QStringLiteral("a.txt")), m_work.path()}) {
        const QIcon icon = provider.icon(QFileInfo(path));
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    }
}

// Creates the application object and the main function. The copy and progress dialogs are widgets
// and need a QApplication. The moc include below is needed because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_MAIN(tst_FileSystemManager)
#include "tst_filesystemmanager.moc"
