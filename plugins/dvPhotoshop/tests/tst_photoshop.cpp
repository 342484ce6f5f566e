/*
 * Checks PhotoshopPlugin at three depths: the script sections it chooses for an element's fields,
 * the list of actions it reads back from the application, and a whole job through executeJob.
 * Tests that need Photoshop installed register it with the fixture's fake applications before they
 * construct the plugin. The section tests stop at customPart, which fills a PluginInfo, and
 * compare its fields with the script files on disk. The job test looks at the output folder, the
 * log and the recorded events instead. The table that maps Mac file types to extensions is created
 * anew for each test and released after it.
 */
#include "core/environment/apppaths.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "plugins/dvInDesign/tests/adobeplugintest.h"
#include "plugins/dvPhotoshop/photoshopplugin.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::EnvGuard;

namespace {

const QString kBundleId = QStringLiteral("com.adobe.Photoshop");
// Serves both as the name registered with the fake applications and as the one getAppleAppName
// must return; the expected script text and events below spell out the same name.
const QString kProgram = QStringLiteral("Adobe Photoshop CS3");

// Opens the inherited m_newPresetLayout flag to versionRule, which reads it straight after
// construction.
struct Probe : PhotoshopPlugin
{
    bool newerVersion() const { return m_newPresetLayout; }
};

} // namespace

// QtTest calls init before and cleanup after each test function, and does so once per row for a
// function with a _data partner, so rows share no state through the fixture.
class tst_Photoshop : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readyOnlyWithApplication();
    void versionRule_data();
    void versionRule();
    void loadsThroughTheLoader();
    void sections_data();
    void sections();
    void header();
    void extensionFromTypeAndCreator_data();
    void extensionFromTypeAndCreator();
    void unreadableScriptIsQuoted();
    void actions();
    void jobThroughPhotoshop_data();
    void jobThroughPhotoshop();
    void abortKillsPhotoshop();

private:
    // Gives the expected text of a section from the script file itself. Editing a script therefore
    // needs no change here, while renaming one does, since the rows name the files.
    QString script(const QString &name) const
    {
        return QString::fromUtf8(TestSupport::readFile(IAdobeConfigurator::getScriptDirPath()
                                                       + "/dvPhotoshop/scripts/" + name));
    }

    AdobePluginTest::Fixture m_fx;
};

void tst_Photoshop::init()
{
    m_fx.setUp(ADOBE_RULES);
    // findExtension looks types up in this table, so it has to exist before a test asks for the
    // extension of a file without one.
    PcExchange::createPcExchange(TestSupport::dataFile("pcexchange.xml"));
}

void tst_Photoshop::cleanup()
{
    // Undoes init in reverse order: the table was created last and goes first.
    PcExchange::release();
    m_fx.tearDown();
}

void tst_Photoshop::readyOnlyWithApplication()
{
    // Constructed and checked before the registration below, so it stands for a machine without
    // Photoshop: not ready, and with an empty application name.
    PhotoshopPlugin missing;
    QVERIFY(!missing.isReadyForUse());
    QCOMPARE(missing.getAppleAppName(), QString());
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin found;
    QVERIFY(found.isReadyForUse());
    QCOMPARE(found.getAppleAppName(), kProgram);
    QCOMPARE(found.getName(), QStringLiteral("Photoshop"));
    QCOMPARE(found.getShortName(), QStringLiteral("Photoshop"));
    QCOMPARE(found.getFullName(), QStringLiteral("Adobe Photoshop"));
    QCOMPARE(found.getTaskCategory(), TaskCategoryExternalProcesses);
    QVERIFY(found.getFormatsString().startsWith("psd,pdd,bmp,"));
    QVERIFY(found.getFormatsString().endsWith(",tiff,wbm,wbmp,raw"));
    // The count catches an entry added or dropped in the middle of the list, which the two checks
    // of its ends would miss.
    QCOMPARE(found.getFormatsString().split(',').size(), 67);
    QString defaults, injected;
    QVERIFY(found.getPluginXml(defaults, injected));
    // The same variable name appears in the sections test, where the open section assigns it 300.
    QVERIFY(defaults.contains("NameInScript=\"$open_resolution\""));
    QVERIFY(injected.contains("ObjectType=\"Photoshop\""));
}

void tst_Photoshop::versionRule_data()
{
    // The flag is not a plain "later than" test: the 9.0 and 9.0.2 rows give false, while 8.0,
    // 10.0 and a missing application give true.
    QTest::addColumn<QString>("version"); // empty: not installed
    QTest::addColumn<bool>("newer");
    QTest::newRow("not installed") << "" << true;
    QTest::newRow("9.0") << "9.0" << false;
    QTest::newRow("9.0.2") << "9.0.2" << false;
    QTest::newRow("10.0") << "10.0" << true;
    QTest::newRow("8.0") << "8.0" << true;
}

void tst_Photoshop::versionRule()
{
    QFETCH(QString, version);
    QFETCH(bool, newer);
    // An empty version skips the registration, so the plugin is constructed with no application to
    // find.
    if (!version.isEmpty())
        m_fx.apps->registerApplication(kBundleId, kProgram, version, kProgram);
    QCOMPARE(Probe().newerVersion(), newer);
}

// Loads the built module twice, without and then with a registered application. The instances of
// the first load are deleted before the second, so the readiness seen then belongs to new ones.
void tst_Photoshop::loadsThroughTheLoader()
{
    const QStringList files = {QStringLiteral(TEST_PLUGIN_Photoshop)};
    const QString folder = m_fx.env->folder("plugins");
    PluginLoader::PluginMap map = AdobePluginTest::loadThroughLoader(files, folder);
    QCOMPARE(map.keys(), QStringList({"Photoshop"}));
    QVERIFY(!map.value("Photoshop")->isReadyForUse());
    AdobePluginTest::deleteAll(map);

    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    map = AdobePluginTest::loadThroughLoader(files, folder);
    QVERIFY(map.value("Photoshop")->isReadyForUse());
    AdobePluginTest::deleteAll(map);
}

void tst_Photoshop::sections_data()
{
    // A row names the fields to set, the one section it looks at, and the arguments and script
    // file expected there. Fields left out of a row show the plugin's defaults.
    QTest::addColumn<QString>("fields"); // key=value pairs, separated by "|"
    QTest::addColumn<QString>("section"); // Open, Command or SaveAs
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("scriptFile");
    QTest::newRow("open automatic") << "" << "Open" << "$open_resolution = 300;\n" << "Open_Automatic.js";
    // The text before the backslash is the action set and the rest is the action. They reach the
    // script in the opposite order: the action as $arg1, the set as $arg2.
    QTest::newRow("action in a set")
        << "Command=Photoshop action|ActionForCommand=Default Actions\\Vignette (selection)"
        << "Command" << "$arg1 = \"Vignette (selection)\";\n$arg2 = \"Default Actions\";\n"
        << "Command_Action.js";
    // Without a backslash the whole value fills both arguments.
    QTest::newRow("action without set") << "Command=Photoshop action|ActionForCommand=Vignette"
                                        << "Command" << "$arg1 = \"Vignette\";\n$arg2 = \"Vignette\";\n"
                                        << "Command_Action.js";
    // Without the C++ escapes the field is My "Set"\a\b. The split at the first backslash gives
    // the set My "Set" and the action a\b; quotes and backslashes are then escaped for the script,
    // so a\b is written as a\\b.
    QTest::newRow("first backslash splits")
        << "Command=Photoshop action|ActionForCommand=My \"Set\"\\a\\b" << "Command"
        << "$arg1 = \"a\\\\b\";\n$arg2 = \"My \\\"Set\\\"\";\n" << "Command_Action.js";
    QTest::newRow("no command") << "" << "Command" << "" << "Command_None.js";
    QTest::newRow("jpeg") << "SaveAs=JPEG|JPEGQuality=High" << "SaveAs" << "$arg1 = \"High\";\n"
                          << "SaveAs_JPEG.js";
    // No further TIFF field is set, so $arg1 shows the default, None. The EPS row does the same
    // for its preview.
    QTest::newRow("tiff") << "SaveAs=TIFF" << "SaveAs" << "$arg1 = \"None\";\n" << "SaveAs_TIFF.js";
    QTest::newRow("eps") << "SaveAs=Photoshop EPS" << "SaveAs" << "$arg1 = \"TIFF (8 bit/pixel)\";\n"
                         << "SaveAs_EPS.js";
    // With no SaveAs field at all the Photoshop format is used.
    QTest::newRow("photoshop") << "" << "SaveAs" << "" << "SaveAs_Photoshop.js";
    QTest::newRow("raw") << "SaveAs=Photoshop Raw" << "SaveAs" << "" << "SaveAs_RAW.js";
    QTest::newRow("png") << "SaveAs=PNG" << "SaveAs" << "" << "SaveAs_PNG.js";
    QTest::newRow("saved by action") << "SaveAs=Saved by action" << "SaveAs" << "" << "SaveAs_Saved.js";
    // The element holds the English preset name, and the script gets the name in the application's
    // language: with German, Smallest File Size becomes Kleinste Dateigröße.
    QTest::newRow("pdf") << "SaveAs=Adobe PDF|AdobePDFPreset=Smallest File Size|AdobeAppLang=German"
                         << "SaveAs" << "$pdf_preset = \"Kleinste Dateigröße\";\n$app_lang = \"German\";\n"
                         << "SaveAs_AdobePDF.js";
    // A preset name of the user's own is passed on as it is, apart from the escaping: [Shop "A"\B]
    // becomes [Shop \"A\"\\B].
    QTest::newRow("pdf preset name escaped")
        << "SaveAs=Adobe PDF|AdobePDFPreset=[Shop \"A\"\\B]|AdobeAppLang=English" << "SaveAs"
        << "$pdf_preset = \"[Shop \\\"A\\\"\\\\B]\";\n$app_lang = \"English\";\n"
        << "SaveAs_AdobePDF.js";
}

void tst_Photoshop::sections()
{
    QFETCH(QString, fields);
    QFETCH(QString, section);
    QFETCH(QString, arguments);
    QFETCH(QString, scriptFile);
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    QMap<QString, QString> values;
    // "SaveAs=JPEG|JPEGQuality=High" gives two entries. Skipping empty parts keeps the map empty
    // for a row without fields, and taking all text after the first "=" lets a value contain that
    // sign.
    for (const QString &pair : fields.split('|', Qt::SkipEmptyParts))
        values.insert(pair.section('=', 0, 0), pair.section('=', 1));
    auto f = m_fx.flow(plugin, values);
    const QString input = m_fx.env->temp + "/photo.psd";
    TestSupport::writeFileOrFail(input, "image");
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 0);
    // Each step fills two neighbouring fields of PluginInfo, first its arguments and then its
    // script. Section 4 lies between the open and command steps and is checked on its own below.
    const QMap<QString, QPair<QString, QString>> sections = {
        {"Open", {info.scriptSection2, info.scriptSection3}},
        {"Command", {info.scriptSection5, info.scriptSection6}},
        {"SaveAs", {info.scriptSection7, info.scriptSection8}}};
    QCOMPARE(sections.value(section).first, arguments);
    QCOMPARE(sections.value(section).second, script(scriptFile));
    // From here on the expected values are the same for all rows. Section 4 sets $doc to null
    // after an error, so that the later steps can tell that no document is open.
    QCOMPARE(info.scriptSection4,
             QStringLiteral("if($error != null) { $doc = null; } else { $doc = app.activeDocument; }"));
    QCOMPARE(info.scriptSection9, script("Epilogue.js"));
    QCOMPARE(info.cleanupPath, QString());
    QCOMPARE(info.replaceTarget, QString());
}

void tst_Photoshop::header()
{
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    // The generated name carries a prefix before "photo", which the last check of this test
    // confirms. The header must therefore be built from the real file name, not from the name the
    // user gave.
    const QString name = FileManager::instance()->generateFileName("photo.JPG", false, false);
    const QString input = m_fx.env->temp + "/" + name;
    TestSupport::writeFileOrFail(input, "image");
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 0);
    // The extension appears without its dot and in the input's own case, JPG. The three-argument
    // form of arg fills the markers in one pass, so a percent sign in a path can't be taken for a
    // marker.
    QCOMPARE(info.scriptSection1,
             QStringLiteral("$infile = \"%1\";\n$outfolder = \"%2\";\n$filename = \"%3\";\n"
                            "$extension = \"JPG\";\n$error = null;\n$outfile = null;\n"
                            "app.displayDialogs = DialogModes.NO;\nvar $jobfolder = \"\";\n"
                            "var $outfiles = new Array();\n")
                 .arg(input, m_fx.env->temp, QFileInfo(name).completeBaseName()));
    QVERIFY(QFileInfo(name).completeBaseName().endsWith("_photo"));
}

void tst_Photoshop::extensionFromTypeAndCreator_data()
{
    // The first row succeeds; the other two fail for different reasons, which the assertion text
    // tells apart.
    QTest::addColumn<QString>("type"); // empty: no Mac file type
    QTest::addColumn<QString>("extension"); // empty: none found
    QTest::addColumn<QString>("assertion");
    QTest::newRow("tiff") << "TIFF" << "tif" << "";
    QTest::newRow("no type") << "" << "" << "No mac file type!";
    QTest::newRow("unknown type") << "XYZW" << "" << "Extension wasn't found in PCExchange.xml!";
}

void tst_Photoshop::extensionFromTypeAndCreator()
{
    QFETCH(QString, type);
    QFETCH(QString, extension);
    QFETCH(QString, assertion);
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    // The name has no extension, which sends customPart to the file's type and creator.
    const QString input = m_fx.env->temp + "/scan";
    TestSupport::writeFileOrFail(input, "image");
    if (!type.isEmpty())
        QVERIFY(AppleFiles::setTypeAndCreator(input, type, "8BIM"));
    TestSupport::LogCapture capture;
    PluginInfo info;
    QString found;
    // On failure the function returns false and leaves the extension empty, so both results follow
    // from the one expected value.
    QCOMPARE(PhotoshopPlugin::findExtension(input, found), !extension.isEmpty());
    QCOMPARE(found, extension);
    // The same lookup inside the job step: 2 stops the job, 0 lets it go on.
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), extension.isEmpty() ? 2 : 0);
    if (extension.isEmpty()) {
        // A failure leaves two messages: the assertion gives the cause, and the error names the
        // file for the user.
        const LogMessage message = capture.find(assertion);
        QCOMPARE(message.severity, SevAssert);
        QVERIFY(capture.contains(SevError, "Unsupported file type for input file '%1'", input));
    } else {
        // The TIFF type turns into the extension tif, although the file on disk has none, and the
        // base name stays the full "scan".
        QVERIFY(info.scriptSection1.contains("$filename = \"scan\";\n$extension = \"tif\";\n"));
    }
}

void tst_Photoshop::unreadableScriptIsQuoted()
{
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    // "Use script" makes the command section come from a file of the user's, and this path leads
    // nowhere. The step must return 2 and put the path in its message.
    auto f = m_fx.flow(plugin, {{"Command", "Use script"}, {"ScriptFileForCommand", "/nowhere/cmd.js"}});
    const QString input = m_fx.env->temp + "/photo.psd";
    TestSupport::writeFileOrFail(input, "image");
    TestSupport::LogCapture capture;
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 2);
    QVERIFY(capture.contains(SevError, "Error reading script file '%1'", "/nowhere/cmd.js"));
}

void tst_Photoshop::actions()
{
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    // The list the fake application answers with. It ends in a comma, and the two names expected
    // below show that the empty last entry is dropped.
    EnvGuard list("FAKE_ADOBE_LIST", "Default Actions\\Vignette (selection),Default Actions\\Sepia,");
    QCOMPARE(plugin.getData("ActionForCommand", nullptr, QString()),
             QStringList({"Default Actions\\Vignette (selection)", "Default Actions\\Sepia"}));
    // The first script the fake application was given, which must be the lister unchanged.
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(m_fx.programsFolder + "/0.js")),
             script("actionLister.js"));
    // The lister went as a file, and Photoshop was hidden afterwards.
    QVERIFY(m_fx.runner()
                .startsWith("tell application \"Adobe Photoshop CS3\"\nactivate\ndo javascript file \""));
    QCOMPARE(m_fx.events(),
             QStringLiteral("hide Adobe Photoshop CS3\n"));
    // The list is still set here, so the empty answer comes from the key: actions are listed for
    // ActionForCommand and not for Action.
    QCOMPARE(plugin.getData("Action", nullptr, QString()), QStringList());
}

void tst_Photoshop::jobThroughPhotoshop_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<QString>("placed"); // empty: nothing is placed
    // The placed file takes its extension from the chosen format, not from the input: photo.JPG
    // saved as JPEG arrives as photo.jpg.
    QTest::newRow("jpeg from upper-case JPG") << "photo.JPG" << "JPEG" << "photo.jpg";
    QTest::newRow("tiff") << "photo.psd" << "TIFF" << "photo.tif";
    // When the action does its own saving, the job still finishes but puts nothing in the output
    // folder.
    QTest::newRow("saved by the action") << "photo.psd" << "Saved by action" << "";
}

void tst_Photoshop::jobThroughPhotoshop()
{
    QFETCH(QString, name);
    QFETCH(QString, saveAs);
    QFETCH(QString, placed);
    m_fx.apps->registerApplication(kBundleId, kProgram, "10.0", kProgram);
    PhotoshopPlugin plugin;
    auto f = m_fx.flow(plugin, {{"SaveAs", saveAs}});
    PluginTest::Job job = PluginTest::makeJob(m_fx.env->input, name, m_fx.env->temp, f.get(), "Photoshop");
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    if (placed.isEmpty()) {
        QCOMPARE(TestSupport::entries(m_fx.out), QStringList());
    } else {
        // Placed files keep the job's prefix: a job with the id ABCDE gives _ABCDE_photo.jpg.
        const QString path = m_fx.out + "/_" + job.jobId + "_" + placed;
        // The content names the file it was made from, which shows that the output belongs to this
        // job's input and is not a copy of it.
        QCOMPARE(TestSupport::readFile(path), ("saved from " + QFileInfo(job.path).fileName()).toUtf8());
    }
    QVERIFY(capture.contains(SevProgress, "Initializing Adobe Photoshop..."));
    // An exact comparison, so a second hide or any other event would fail the test.
    QCOMPARE(m_fx.events(),
             QStringLiteral("hide Adobe Photoshop CS3\n"));
}

void tst_Photoshop::abortKillsPhotoshop()
{
    // No application is registered in this test; the abort is still expected to end a running
    // process of this name.
    PluginTest::ProcessDouble running("Adobe Photoshop CS3");
    PhotoshopPlugin plugin;
    QVERIFY(plugin.abortWork("job thread"));
    // The process may end a little after abortWork returns, hence the wait of up to ten seconds.
    QVERIFY(running.waitForEnd(10000));
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(tst_Photoshop)
#include "tst_photoshop.moc"
