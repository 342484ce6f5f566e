/*
 * Checks where the application's folders lie, whether a setting, an environment variable or the
 * default decides, and which permissions new folders get. Two tables of getter and setter pointers
 * let the same test body run for several folders, with a table index in each data row. The path
 * settings outlive a test function, so cleanup() clears them after each row, while guard objects
 * limit changes of the environment and the temporary root to a scope.
 */
#include "core/environment/apppaths.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <iterator>
#include <sys/stat.h>

using namespace DVCore;
using TestSupport::EnvGuard;
using TestSupport::mode;

namespace {

using Getter = QString (*)();
using Setter = void (*)(const QString &);

// The folders kept under the data root.
struct RootFolder
{
    // Serves both as the data row's name and as the folder's name below the data root.
    const char *name;
    Getter get;
    Setter set;
    int mode; // of the folder when the getter creates it
};

// The data rows, both root folder tests and cleanup() walk this table, so an entry added here is
// covered by them without further change.
const RootFolder kRootFolders[] = {
    {"systemdata", &AppPaths::systemDataFolder, &AppPaths::setSystemDataFolder, 0750},
    {"userdata", &AppPaths::userDataFolder, &AppPaths::setUserDataFolder, 0750},
    {"settings", &AppPaths::settingsFolder, &AppPaths::setSettingsFolder, 0700},
    {"logs", &AppPaths::logsFolder, &AppPaths::setLogsFolder, 0750},
    {"temp", &AppPaths::tempFolder, &AppPaths::setTempFolder, 0700},
};

// The folders installed with the programs.
struct InstalledFolder
{
    const char *name;
    Getter get;
    Setter set;
    // The environment variable that replaces the default path while no setting is in force.
    const char *variable;
};

// installedFolders_data() names these entries by position, 0 to 2, so its rows must follow this
// order.
const InstalledFolder kInstalledFolders[] = {
    {"plugins", &AppPaths::pluginsFolder, &AppPaths::setPluginsFolder, "LOMVARD_PLUGINS_DIR"},
    {"language packs", &AppPaths::languagePacksFolder, &AppPaths::setLanguagePacksFolder,
     "LOMVARD_LANGUAGE_PACKS_DIR"},
    {"applications", &AppPaths::applicationsFolder, &AppPaths::setApplicationsFolder,
     "LOMVARD_APPLICATIONS_DIR"},
};

// Links are resolved before the folder is taken: a program started through /usr/bin/x that links
// to /opt/y/bin/x gives /opt/y/bin, not /usr/bin.
QString programFolder()
{
    return QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        .absolutePath();
}

} // namespace

class tst_AppPaths : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void dataRoot();
    void rootFoldersFollowTheRoot_data();
    void rootFoldersFollowTheRoot();
    void rootFolderOverride_data();
    void rootFolderOverride();
    void rootFolderThatCannotBeMade();
    void installedFolders_data();
    void installedFolders();
    void trashFolder();
    void makeFolderKeepsExisting();
    void executable();

private:
    // Held from initTestCase() to cleanupTestCase(), so a LOMVARD_DATA_ROOT set outside does not
    // change the results.
    EnvGuard *m_unsetRoot = nullptr;
};

// The umask is fixed because the expected modes are exact: under 027 a folder requested with 0777
// comes out as 0750, whatever umask the caller's shell had.
void tst_AppPaths::initTestCase()
{
    // The test decides about the data root itself.
    m_unsetRoot = new EnvGuard("LOMVARD_DATA_ROOT", QByteArray());
    ::umask(027);
}

void tst_AppPaths::cleanupTestCase()
{
    delete m_unsetRoot;
}

// An empty string takes a setting back, so the environment or the default decides again. This also
// runs after a failed test, whose QCOMPARE or QVERIFY returned before the test's own reset.
void tst_AppPaths::cleanup()
{
    AppPaths::setDataRoot(QString());
    for (const RootFolder &folder : kRootFolders)
        folder.set(QString());
    for (const InstalledFolder &folder : kInstalledFolders)
        folder.set(QString());
    AppPaths::setTrashFolder(QString());
}

void tst_AppPaths::dataRoot()
{
    // Asked from Qt rather than written out, so the check also holds for a user whose
    // XDG_DATA_HOME is set.
    const QString xdg =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QCOMPARE(AppPaths::dataRoot(), xdg + QStringLiteral("/Corvane/Lomvard"));

    QTemporaryDir dir;
    {
        EnvGuard env("LOMVARD_DATA_ROOT", QFile::encodeName(dir.path() + QStringLiteral("/env/./root")));
        QCOMPARE(AppPaths::dataRoot(), dir.path() + QStringLiteral("/env/root"));
        // A setting wins over the environment.
        AppPaths::setDataRoot(dir.path() + QStringLiteral("/set//root/"));
        // The doubled and the trailing slash are gone, as "/./" was above: the root is returned as
        // a cleaned path.
        QCOMPARE(AppPaths::dataRoot(), dir.path() + QStringLiteral("/set/root"));
        AppPaths::setDataRoot(QString());
        // The guard is still in scope, so with the setting cleared the variable counts again.
        // After the block the default is back.
        QCOMPARE(AppPaths::dataRoot(), dir.path() + QStringLiteral("/env/root"));
    }
    QCOMPARE(AppPaths::dataRoot(), xdg + QStringLiteral("/Corvane/Lomvard"));
    // Asking for the root creates nothing.
    AppPaths::setDataRoot(dir.path() + QStringLiteral("/never"));
    AppPaths::dataRoot();
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/never")));
}

void tst_AppPaths::rootFoldersFollowTheRoot_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kRootFolders)); ++i)
        QTest::newRow(kRootFolders[i].name) << i;
}

void tst_AppPaths::rootFoldersFollowTheRoot()
{
    QFETCH(int, index);
    const RootFolder &folder = kRootFolders[index];

    QTemporaryDir dir;
    // Neither "data" nor "root" exists yet, so one call of the getter has to make three levels:
    // data, root and the folder itself.
    const QString root = dir.path() + QStringLiteral("/data/root");
    AppPaths::setDataRoot(root);
    const QString expected = root + QLatin1Char('/') + QLatin1String(folder.name);
    // This call creates the folder, so the checks of its existence and mode must come after it.
    QCOMPARE(folder.get(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(mode(expected), folder.mode);
    // Levels made on the way are never open to others.
    QCOMPARE(mode(root), 0750);
    QCOMPARE(mode(dir.path() + QStringLiteral("/data")), 0750);

    // The test support's temporary root moves it as well.
    TestSupport::TempRoot temp;
    QCOMPARE(folder.get(), temp.filePath(QLatin1String(folder.name)));
}

void tst_AppPaths::rootFolderOverride_data()
{
    rootFoldersFollowTheRoot_data();
}

void tst_AppPaths::rootFolderOverride()
{
    QFETCH(int, index);
    const RootFolder &folder = kRootFolders[index];

    TestSupport::TempRoot root;
    QTemporaryDir other;
    // "moved" does not exist, so the ".." has to be removed from the text of the path:
    // other/moved/../elsewhere becomes other/elsewhere.
    folder.set(other.path() + QStringLiteral("/moved/../elsewhere"));
    const QString expected = other.path() + QStringLiteral("/elsewhere");
    QCOMPARE(folder.get(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(mode(expected), folder.mode);
    // The override replaces the usual place instead of adding to it. This must be checked before
    // the setting is cleared below, since the getter then creates the folder under the root.
    QVERIFY(!QFileInfo::exists(root.filePath(QLatin1String(folder.name))));

    // Other folders stay where they were.
    for (const RootFolder &each : kRootFolders) {
        // Entries are told apart by address, which works because `folder` refers into the same
        // table.
        if (&each != &folder)
            QCOMPARE(each.get(), root.filePath(QLatin1String(each.name)));
    }

    folder.set(QString());
    QCOMPARE(folder.get(), root.filePath(QLatin1String(folder.name)));
}

// A getter that cannot make its folder returns an empty string. Two causes are tried: a file has
// the folder's own name (logs), and a file stands where a parent level should be (logs/temp). An
// empty path is refused by makeFolder() as well.
void tst_AppPaths::rootFolderThatCannotBeMade()
{
    TestSupport::TempRoot root;
    // A file where the root's folder should be.
    root.writeFile(QStringLiteral("logs"), "not a folder");
    QCOMPARE(AppPaths::logsFolder(), QString());
    AppPaths::setTempFolder(root.filePath(QStringLiteral("logs/temp")));
    QCOMPARE(AppPaths::tempFolder(), QString());
    QVERIFY(!AppPaths::makeFolder(QString()));
}

void tst_AppPaths::installedFolders_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("defaultPath");
    const QString program = programFolder();
    // For a program in /x/bin the plugins are expected in /x/plugins and the language packs in /x;
    // the applications have a fixed place.
    QTest::newRow("plugins") << 0 << QDir::cleanPath(program + QStringLiteral("/../plugins"));
    QTest::newRow("language packs") << 1 << QDir::cleanPath(program + QStringLiteral("/.."));
    QTest::newRow("applications") << 2 << QStringLiteral("/usr/bin");
}

void tst_AppPaths::installedFolders()
{
    QFETCH(int, index);
    QFETCH(QString, defaultPath);
    const InstalledFolder &folder = kInstalledFolders[index];

    // Stays in force for the whole test, so a variable set outside cannot hide the default. The
    // guard in the block below sets the same variable for a while, and the last comparison needs
    // it unset again.
    EnvGuard unset(folder.variable, QByteArray());
    QCOMPARE(folder.get(), defaultPath);
    {
        TestSupport::TempRoot root; // does not move installed parts
        QCOMPARE(folder.get(), defaultPath);
    }

    QTemporaryDir dir;
    const QString fromEnv = dir.path() + QStringLiteral("/env");
    {
        EnvGuard env(folder.variable, QFile::encodeName(fromEnv + QStringLiteral("/sub/..")));
        QCOMPARE(folder.get(), fromEnv);
        // The order of precedence is setting, then variable, then default; clearing the setting
        // uncovers the variable's value again.
        folder.set(dir.path() + QStringLiteral("/set"));
        QCOMPARE(folder.get(), dir.path() + QStringLiteral("/set"));
        folder.set(QString());
        QCOMPARE(folder.get(), fromEnv);
    }
    // Installed parts are found, never made.
    QVERIFY(!QFileInfo::exists(fromEnv));
    QCOMPARE(folder.get(), defaultPath);
}

void tst_AppPaths::trashFolder()
{
    QTemporaryDir xdg;
    // Moves the user's data folder into a temporary one, so the test makes no Trash in the real
    // home.
    EnvGuard xdgHome("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
    EnvGuard unset("LOMVARD_TRASH_DIR", QByteArray());

    // The user's own Trash while the data root is the user's.
    QCOMPARE(AppPaths::trashFolder(), xdg.path() + QStringLiteral("/Trash"));
    QCOMPARE(mode(xdg.path() + QStringLiteral("/Trash")), 0700);

    // A moved data root keeps its Trash inside, whether a setting or the
    // environment moved it.
    {
        TestSupport::TempRoot root;
        // XDG_DATA_HOME still points elsewhere, so a path inside `root` shows that the moved data
        // root decided.
        QCOMPARE(AppPaths::trashFolder(), root.filePath(QStringLiteral("Trash")));
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("Trash"))).isDir());
    }
    QTemporaryDir dir;
    {
        EnvGuard env("LOMVARD_DATA_ROOT", QFile::encodeName(dir.path() + QStringLiteral("/root")));
        QCOMPARE(AppPaths::trashFolder(), dir.path() + QStringLiteral("/root/Trash"));
    }
    {
        // The data root is the user's again here. The variable wins over the user's Trash, and the
        // setting made below wins over the variable.
        EnvGuard env("LOMVARD_TRASH_DIR", QFile::encodeName(dir.path() + QStringLiteral("/bin")));
        QCOMPARE(AppPaths::trashFolder(), dir.path() + QStringLiteral("/bin"));
        AppPaths::setTrashFolder(dir.path() + QStringLiteral("/set"));
        QCOMPARE(AppPaths::trashFolder(), dir.path() + QStringLiteral("/set"));
        QCOMPARE(mode(dir.path() + QStringLiteral("/set")), 0700);
    }
}

void tst_AppPaths::makeFolderKeepsExisting()
{
    QTemporaryDir dir;
    const QString open = dir.path() + QStringLiteral("/open");
    QVERIFY(QDir().mkdir(open));
    // mkdir() is subject to the umask and gave 0750. Setting the permissions afterwards is not, so
    // the folder really has 0755 before makeFolder() sees it.
    QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(AppPaths::makeFolder(open, true));
    QCOMPARE(mode(open), 0755);
    // Just the levels that are created get a mode: `open` keeps 0755, "a" on the way gets 0750,
    // and the private mode asked for with true applies to the last level, "b", as 0700.
    QVERIFY(AppPaths::makeFolder(open + QStringLiteral("/a/b"), true));
    QCOMPARE(mode(open + QStringLiteral("/a")), 0750);
    QCOMPARE(mode(open + QStringLiteral("/a/b")), 0700);
}

void tst_AppPaths::executable()
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QCOMPARE(AppPaths::executablePath(), self);
    QCOMPARE(AppPaths::programFolder(), programFolder());
}

// Creates the QCoreApplication that applicationFilePath() needs, without a display.
QTEST_GUILESS_MAIN(tst_AppPaths)
#include "tst_apppaths.moc"
