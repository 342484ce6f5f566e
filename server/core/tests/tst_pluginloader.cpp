/*
 * Runs PluginLoader over plug-in trees laid out in temporary folders and checks which files end up
 * in the PluginMap and what is logged about the others. The input is native libraries, copied from
 * built ones or faked with a little text, and script packages built on the spot by ScriptPackages.
 * Most loading tests lay out the tree, start a LogCapture, load into an empty map, and then
 * compare the map's keys with the captured messages. The capture has to exist before the loader is
 * called, or the messages are missed. Plug-ins that the loader created are deleted by the test,
 * while LocalElement objects live on the stack and must not be.
 */
#include "server/core/pluginloader.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "server/engine/flowelementadaptor.h"
#include "core/environment/apppaths.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;

namespace {

// Messages are matched by their untranslated template, so %1 stays in the text and the value is
// checked separately as the argument or file. The wording must equal the loader's exactly.
// kNotLoaded is different: it is a prefix, and the file name follows it as part of the message
// itself.
const QString kDuplicate = QStringLiteral("There already is a plugin with the same name '%1'");
const QString kInvalid = QStringLiteral("Plugin '%1' can't be loaded: invalid library");
const QString kNotLoaded = QStringLiteral("Plugin can not be loaded: ");

// An element implemented in the test itself.
class LocalElement : public IDravonPlugin
{
public:
    explicit LocalElement(const QString &name) : m_name(name) {}
    QString getName() override { return m_name; }
    QString getShortName() override { return m_name; }
    QString getFullName() override { return QStringLiteral("Local element ") + m_name; }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override { return JobFinished; }
    // Tells whether the loader has initialised this element. The pointer and the mutex are
    // inherited, and the pointer is read under the lock.
    bool isBound()
    {
        QMutexLocker locker(&m_mutex);
        return m_pFileManager != nullptr;
    }

private:
    // Serves as the map key when insertPlugin is given no name of its own.
    QString m_name;
};

// Copies a built plug-in into `folder`/`sub` under `name`.
QString placePlugin(const QString &folder, const QString &sub, const QString &source,
                    const QString &name = QString())
{
    // Without a `name` the copy keeps the source's file name: sub "a" and source "/build/libX.so"
    // give folder/a/libX.so. A `sub` of "." puts the copy directly into `folder`.
    const QString target = QDir(folder).filePath(sub + QLatin1Char('/')
                                                 + (name.isEmpty() ? QFileInfo(source).fileName() : name));
    // QFile::copy makes no folders, so the target's folder has to exist first.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // A failed copy, for instance onto a file that already exists, only prints a warning. The path
    // is still returned, and the calling test then fails on its own comparisons.
    if (!QFile::copy(source, target))
        qWarning("can't copy %s", qPrintable(source));
    return target;
}

// Builds a script package of the plug-in `name` with a jobArrived program
// as `folder`/`file` (the folder made when missing).
bool placeScriptPackage(const QString &folder, const QString &file, const QString &name)
{
    ScriptPackages::Package package;
    package.name = name;
    package.programs.insert("JavaScript", "function jobArrived(s, job) { }");
    // The folder must be there before the package is written. build() returns the path of the
    // package, or an empty string on failure, which becomes false here.
    return QDir().mkpath(folder) && !ScriptPackages::build(folder, file, package).isEmpty();
}

// Deletes the plug-ins and empties the map, so that no dangling pointers stay in it. Only for maps
// whose elements are on the heap.
void deleteAll(PluginLoader::PluginMap &map)
{
    for (IDravonPlugin *plugin : std::as_const(map))
        delete plugin;
    map.clear();
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. The slot ending in _data supplies the rows for the slot of the same name, and
// cleanupTestCase runs once after the last test.
class tst_PluginLoader : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase();

    void pluginFilesFollowTheFolderRules();
    void scriptPackagesMayBeLinks();
    void loadsTwoAndRefusesTheDuplicate();
    void missingPluginsFolderFails();
    void missingScriptedFolderOnlyWarns();
    void looseScriptPackageNamed();
    void scriptPackageSuffixInAnyCase();
    void allPluginsNeedThePluginsFolder_data();
    void allPluginsNeedThePluginsFolder();
    void scriptPackagesOpenAsAdaptors();
    void twoPackagesOfOneElement();
    void insertKeepsTheFirstOfAName();
    void initPluginAnnounces();
};

void tst_PluginLoader::cleanupTestCase()
{
    FileManager::finalize();
    LocalizeManager::finalize();
    LogManager::finalize();
}

// The files hold just "x", so the choice is made by place and name, not by content. A library
// counts when it lies exactly one folder down, is no link and ends in lower-case ".so"; a hidden
// file counts too.
void tst_PluginLoader::pluginFilesFollowTheFolderRules()
{
    QTemporaryDir dir;
    const QString plugins = dir.filePath("plugins");
    TestSupport::writeFileOrFail(plugins + "/a/one.so", "x");
    TestSupport::writeFileOrFail(plugins + "/a/notes.txt", "x");
    TestSupport::writeFileOrFail(plugins + "/b/.hidden.so", "x");
    TestSupport::writeFileOrFail(plugins + "/top.so", "x");
    TestSupport::writeFileOrFail(plugins + "/deep/inner/deeper.so", "x");
    TestSupport::writeFileOrFail(plugins + "/upper/Upper.SO", "x");
    QDir().mkpath(plugins + "/link");
    // Checked, because without the link its absence from the result would prove nothing. Its
    // target is an accepted file, so being a link is the reason it is left out.
    QVERIFY(QFile::link(plugins + "/a/one.so", plugins + "/link/linked.so"));

    QStringList found = PluginLoader::pluginFiles(plugins);
    // Directory listings come in no promised order, so the result is sorted before it is compared.
    found.sort();
    QCOMPARE(found, QStringList({plugins + "/a/one.so", plugins + "/b/.hidden.so"}));
}

// Unlike native libraries, a linked package is accepted, and it is listed under the link's own
// path rather than its target's. A package directly in the top folder is left out here as well.
void tst_PluginLoader::scriptPackagesMayBeLinks()
{
    QTemporaryDir dir;
    const QString scripted = dir.filePath("scripted-plugins");
    TestSupport::writeFileOrFail(scripted + "/sort/sort.sscript", "x");
    TestSupport::writeFileOrFail(scripted + "/top.sscript", "x");
    QDir().mkpath(scripted + "/link");
    QVERIFY(QFile::link(scripted + "/sort/sort.sscript", scripted + "/link/linked.sscript"));

    QStringList found = PluginLoader::scriptPackageFiles(scripted);
    found.sort();
    QCOMPARE(found, QStringList({scripted + "/link/linked.sscript", scripted + "/sort/sort.sscript"}));
}

// Of the files laid out, four are tried: a and b give the two plug-ins, dup or a is refused for
// its name, and other is refused as no element; junk makes a fifth that can't even be opened. The
// copies in deep/inner and at the top, and the link, must leave no trace in the log.
void tst_PluginLoader::loadsTwoAndRefusesTheDuplicate()
{
    QTemporaryDir dir;
    const QString plugins = dir.filePath("plugins");
    const QString a = QStringLiteral(TEST_PLUGIN_ServerStandInA);
    const QString b = QStringLiteral(TEST_PLUGIN_ServerStandInB);
    placePlugin(plugins, "a", a);
    placePlugin(plugins, "b", b);
    placePlugin(plugins, "dup", a);
    // Given a fixed name so that the file named in the log can be compared literally.
    placePlugin(plugins, "other", QStringLiteral(TEST_PLUGIN_NotAnElement), "NotAnElement.so");
    placePlugin(plugins, "deep/inner", b);
    placePlugin(plugins, ".", b, "top.so");
    QDir().mkpath(plugins + "/link");
    QVERIFY(QFile::link(plugins + "/a/" + QFileInfo(a).fileName(), plugins + "/link/linked.so"));
    TestSupport::writeFileOrFail(plugins + "/junk/junk.so", "not a library");

    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    // Refused files don't make the call fail: it returns true although three of them are not
    // loaded.
    QVERIFY(PluginLoader::loadPlugins(Logging::instance(), map, plugins));

    QCOMPARE(map.keys(), QStringList({"ServerStandInA", "ServerStandInB"}));
    QCOMPARE(map.value("ServerStandInA")->getName(), QStringLiteral("ServerStandInA"));
    QCOMPARE(map.value("ServerStandInB")->getElementsPaneSection(), QStringLiteral("Archiving"));

    // The second plug-in named ServerStandInA, whichever folder came first.
    QCOMPARE(capture.operations(SevWarning).count(kDuplicate), 1);
    const LogMessage duplicate = capture.find(kDuplicate);
    QCOMPARE(duplicate.argument, QStringLiteral("ServerStandInA"));
    QVERIFY2(duplicate.folder == plugins + "/a" || duplicate.folder == plugins + "/dup",
             qPrintable(duplicate.folder));

    QVERIFY(capture.contains(SevWarning, kInvalid, "NotAnElement.so"));
    const LogMessage invalid = capture.find(kInvalid);
    QCOMPARE(invalid.file, QStringLiteral("NotAnElement.so"));
    // For an invalid library the logged folder is the plug-ins folder itself, while the duplicate
    // warning above carries the sub-folder.
    QCOMPARE(invalid.folder, plugins);

    // A file that can't be opened as a library is reported at debug level only, unlike a library
    // that opens but holds no element.
    QVERIFY(capture.contains(SevDebug, kNotLoaded + "junk.so"));
    // Nothing else was tried: no link, no file outside a sub-folder, none deeper.
    QCOMPARE(capture.operations(SevWarning).size(), 2);
    // The two warnings are the duplicate and the invalid library; the single debug message is
    // junk.so.
    QCOMPARE(capture.operations(SevDebug).filter(kNotLoaded).size(), 1);
    deleteAll(map);
}

void tst_PluginLoader::missingPluginsFolderFails()
{
    QTemporaryDir dir;
    // filePath only composes the path, so the folder really doesn't exist.
    const QString missing = dir.filePath("plugins");
    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(!PluginLoader::loadPlugins(Logging::instance(), map, missing));
    QVERIFY(map.isEmpty());
    QVERIFY(capture.contains(SevWarning, "Plugins folder '%2' does not exist"));
    QCOMPARE(capture.find("Plugins folder '%2' does not exist").folder, missing);
}

// A missing scripted folder is no failure: the call returns true, where loadPlugins returns false
// for its own folder.
void tst_PluginLoader::missingScriptedFolderOnlyWarns()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("scripted-plugins");
    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadScriptedPlugins(Logging::instance(), map, missing));
    QVERIFY(capture.contains(SevWarning, "Scripted plugins folder '%2' does not exist"));
    QCOMPARE(capture.find("Scripted plugins folder '%2' does not exist").folder, missing);
}

// A package put straight into the folder is not loaded, and the warning
// says which and where it belongs; those in sub-folders load as before.
void tst_PluginLoader::looseScriptPackageNamed()
{
    QTemporaryDir dir;
    const QString scripted = dir.filePath("scripted-plugins");
    QVERIFY(placeScriptPackage(scripted + "/good", "Good.sscript", "Tester~Good"));
    QVERIFY(placeScriptPackage(scripted, "Loose.sscript", "Tester~Loose"));
    // A loose file that isn't a package must not be reported, which the count of one warning below
    // confirms.
    TestSupport::writeFileOrFail(scripted + "/notes.txt", "x");

    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadScriptedPlugins(Logging::instance(), map, scripted));
    QCOMPARE(map.keys(), QStringList({"Tester~Good"}));
    const QString warning = "Script package '%1' lies directly in the scripted plugins folder '%2' "
                            "and is not loaded: each package goes into a sub-folder of its own";
    QVERIFY2(capture.contains(SevWarning, warning, "Loose.sscript"), qPrintable(capture.dump()));
    QCOMPARE(capture.find(warning).folder, scripted);
    QCOMPARE(capture.operations(SevWarning).count(warning), 1);
    // qDeleteAll leaves the pointers in the map, which is harmless here as the map goes out of
    // scope next.
    qDeleteAll(map);
}

// The package suffix in any case, as the script development application
// saves and opens it ("Mac.SSCRIPT", "Mixed.Sscript"): loaded from a
// sub-folder, and named when it lies loose.
void tst_PluginLoader::scriptPackageSuffixInAnyCase()
{
    QTemporaryDir dir;
    const QString scripted = dir.filePath("scripted-plugins");
    QVERIFY(placeScriptPackage(scripted + "/Mac", "Mac.SSCRIPT", "Tester~Mac"));
    QVERIFY(placeScriptPackage(scripted + "/Mixed", "Mixed.Sscript", "Tester~Mixed"));
    QVERIFY(placeScriptPackage(scripted, "Loose.SSCRIPT", "Tester~Loose"));
    // Neither file is a package: the first has nothing before the suffix, and the second has the
    // suffix in the middle of its name.
    TestSupport::writeFileOrFail(scripted + "/Mac/.SSCRIPT", "no name before the suffix");
    TestSupport::writeFileOrFail(scripted + "/Mac/notes.sscript.txt", "x");

    QStringList found = PluginLoader::scriptPackageFiles(scripted);
    found.sort();
    QCOMPARE(found, QStringList({scripted + "/Mac/Mac.SSCRIPT", scripted + "/Mixed/Mixed.Sscript"}));
    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadScriptedPlugins(Logging::instance(), map, scripted));
    QCOMPARE(map.keys(), QStringList({"Tester~Mac", "Tester~Mixed"}));
    QVERIFY2(capture.contains(SevWarning,
                              "Script package '%1' lies directly in the scripted plugins folder '%2' "
                              "and is not loaded: each package goes into a sub-folder of its own",
                              "Loose.SSCRIPT"),
             qPrintable(capture.dump()));
    QVERIFY(ScriptPackageManager::isPackageFileName("Mac.SSCRIPT"));
    QVERIFY(!ScriptPackageManager::isPackageFileName(".SSCRIPT"));
    // Only the last suffix is cut off, so the earlier ".sscript" inside the name survives.
    QCOMPARE(ScriptPackageManager::packageBaseName("v1.sscript.d.Sscript"), QStringLiteral("v1.sscript.d"));
    qDeleteAll(map);
}

// In each row `loaded` equals `plugins`: the scripted folder never decides the result.
void tst_PluginLoader::allPluginsNeedThePluginsFolder_data()
{
    QTest::addColumn<bool>("plugins");
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("both") << true << true << true;
    QTest::newRow("no scripted plug-ins") << true << false << true;
    QTest::newRow("no plug-ins") << false << true << false;
    QTest::newRow("neither") << false << false << false;
}

// Runs once for each row, with both paths set but only the folders named by the row created.
void tst_PluginLoader::allPluginsNeedThePluginsFolder()
{
    QFETCH(bool, plugins);
    QFETCH(bool, scripted);
    QFETCH(bool, loaded);
    QTemporaryDir dir;
    if (plugins)
        QVERIFY(QDir().mkpath(dir.filePath("plugins")));
    if (scripted)
        QVERIFY(QDir().mkpath(dir.filePath("scripted")));
    AppPaths::setPluginsFolder(dir.filePath("plugins"));
    // The scripted folder is handed over through the environment, which holds bytes, hence
    // encodeName.
    TestSupport::EnvGuard scriptedFolder("LOMVARD_SCRIPTED_PLUGINS_DIR",
                                         QFile::encodeName(dir.filePath("scripted")));
    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QCOMPARE(PluginLoader::loadAllPlugins(Logging::instance(), map), loaded);
    // This setting is static and would otherwise carry over into the next row.
    AppPaths::setPluginsFolder(QString());
    // Both folders were looked at, whatever the first gave.
    QCOMPARE(capture.contains("Plugins folder '%2' does not exist"), !plugins);
    // In the row "neither" both warnings are expected, so a failure on the first folder must not
    // end the call early.
    QCOMPARE(capture.contains("Scripted plugins folder '%2' does not exist"), !scripted);
}

// Four packages, of which one loads. The others each fail for a different reason, and none of them
// makes the call return false.
void tst_PluginLoader::scriptPackagesOpenAsAdaptors()
{
    QTemporaryDir dir;
    const QString scripted = dir.filePath("scripted-plugins");
    TestSupport::writeFileOrFail(scripted + "/sort/Sort by type.sscript", "x");
    ScriptPackages::Package good;
    good.name = "Tester~Good";
    good.programs.insert("JavaScript", "function jobArrived(s, job) { }");
    QDir().mkpath(scripted + "/good");
    QVERIFY(!ScriptPackages::build(scripted + "/good", "Good.sscript", good).isEmpty());
    // The program still contains jobArrived; apart from the name only `functions` differs from the
    // good package, so that list is what gets it refused.
    ScriptPackages::Package idle = good;
    idle.name = "Tester~Idle";
    idle.functions = "abort";
    QDir().mkpath(scripted + "/idle");
    QVERIFY(!ScriptPackages::build(scripted + "/idle", "Idle.sscript", idle).isEmpty());
    ScriptPackages::Package basic = good;
    basic.name = "Tester~Basic";
    // `basic` starts as a copy of `good`, so the JavaScript program has to go before VBScript
    // becomes the only one.
    basic.programs.clear();
    basic.programs.insert("VBScript", "Sub jobArrived(s, job)\nEnd Sub");
    basic.vbFunctions = "jobArrived";
    basic.functions = QString();
    QDir().mkpath(scripted + "/basic");
    QVERIFY(!ScriptPackages::build(scripted + "/basic", "Basic.sscript", basic).isEmpty());

    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadScriptedPlugins(Logging::instance(), map, scripted));
    QCOMPARE(map.keys(), QStringList({"Tester~Good"}));
    // The map holds IDravonPlugin pointers, so the cast is what proves the element is an adaptor.
    auto *adaptor = dynamic_cast<FlowElementAdaptor *>(map.value("Tester~Good"));
    QVERIFY(adaptor);
    QVERIFY(adaptor->isScript());
    // The resource folder is the one the package lies in, not the package file.
    QCOMPARE(adaptor->getResourceFolderPath(), QFileInfo(scripted + "/good").absoluteFilePath());
    // An unreadable package is named by its file, and said to be one.
    QVERIFY2(capture.contains(SevError, "Scripted plugin '%1' can't be loaded: the package can't be unpacked",
                              "Sort by type"),
             qPrintable(capture.dump()));
    // The message shows the name with a space, "Tester Basic", although the package is named
    // "Tester~Basic"; map keys keep the tilde.
    QVERIFY(capture.contains(SevError, "Scripted plugin '%1' can't be loaded: VBScript is not supported on Mac",
                             "Tester Basic"));
    QVERIFY(capture.contains(SevError,
                             "Scripted plugin '%1' can't be loaded: neither jobArrived nor timerFired "
                             "entrypoint can be found",
                             "Tester Idle"));
    qDeleteAll(map);
}

// "X.sscript" and "X.SSCRIPT" side by side offer one element: the same one
// is loaded at every start, whatever order the directory lists them in,
// and the warning names both files.
void tst_PluginLoader::twoPackagesOfOneElement()
{
    QTemporaryDir dir;
    const QString scripted = dir.filePath("scripted-plugins");
    QVERIFY(QDir().mkpath(scripted + "/pair"));
    ScriptPackages::Package package;
    package.name = "Tester~Twice";
    package.programs.insert("JavaScript", "function jobArrived(s, job) { }");
    // The names differ only in the case of the suffix, so the test needs a file system that tells
    // them apart.
    const QString lower = ScriptPackages::build(scripted + "/pair", "Twice.sscript", package);
    const QString upper = ScriptPackages::build(scripted + "/pair", "Twice.SSCRIPT", package);
    QVERIFY(!lower.isEmpty() && !upper.isEmpty());

    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::loadScriptedPlugins(Logging::instance(), map, scripted));
    QCOMPARE(map.keys(), QStringList{"Tester~Twice"});
    // All three values are filled in by a single arg() call, so the "%1" put in for %1 is not
    // replaced again and stays as the template's placeholder. %2 becomes the upper-case path in
    // both places, making that file the one loaded, and %3 the lower-case path.
    const QString told = QStringLiteral("Scripted plugin '%1' is offered by both '%2' and '%3'; '%2' is loaded")
                             .arg(QStringLiteral("%1"), upper, lower);
    QVERIFY2(capture.contains(SevWarning, told, "Tester~Twice"), qPrintable(capture.dump()));
    qDeleteAll(map);
}

// Both elements are on the stack, so this map is never passed to a deleting helper.
void tst_PluginLoader::insertKeepsTheFirstOfAName()
{
    LocalElement first(QStringLiteral("Local"));
    LocalElement second(QStringLiteral("Local"));
    TestSupport::LogCapture capture;
    PluginLoader::PluginMap map;
    QVERIFY(PluginLoader::insertPlugin(&first, "/plugins/one", Logging::instance(), map));
    QVERIFY(!PluginLoader::insertPlugin(&second, "/plugins/two", Logging::instance(), map));
    QCOMPARE(map.value("Local"), &first);
    QVERIFY(first.isBound());
    QVERIFY(!second.isBound()); // never initialised
    QVERIFY(capture.contains(SevWarning, kDuplicate, "Local"));
    // The folder logged is that of the refused element, not of the one already in the map.
    QCOMPARE(capture.find(kDuplicate).folder, QStringLiteral("/plugins/two"));
    // A given name is the key.
    QVERIFY(PluginLoader::insertPlugin(&second, "/plugins/two", Logging::instance(), map, "Other"));
    // The same element that was refused is now accepted although getName() still gives "Local":
    // uniqueness goes by the key.
    QCOMPARE(map.value("Other"), &second);
}

// The last argument of initPlugin decides whether success is announced. The silent call has to
// come first, since the capture keeps what the second one logs.
void tst_PluginLoader::initPluginAnnounces()
{
    LocalElement element(QStringLiteral("Announced"));
    TestSupport::LogCapture capture;
    PluginLoader::initPlugin(&element, "/plugins/x", Logging::instance(), false);
    QVERIFY(!capture.contains("Script '%1' initialized successfully"));
    PluginLoader::initPlugin(&element, "/plugins/x", Logging::instance(), true);
    // The announcement uses getFullName(), here "Local element " followed by "Announced", rather
    // than the plain name.
    QVERIFY(capture.contains(SevInfo, "Script '%1' initialized successfully", "Local element Announced"));
    QVERIFY(element.isBound());
}

// Generates main(). The moc output is included below because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(tst_PluginLoader)
#include "tst_pluginloader.moc"
