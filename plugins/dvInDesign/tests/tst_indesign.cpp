#include "core/environment/apppaths.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "plugins/dvInDesign/indesignplugin.h"
#include "plugins/dvInDesign/tests/adobeplugintest.h"
#include "plugins/dvInDesignServer/indesignserverplugin.h"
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

const QString kInDesignId = QStringLiteral("com.adobe.InDesign");
const QString kServerId = QStringLiteral("com.adobe.InDesignServer");
const QString kProgram = QStringLiteral("Adobe InDesign CS3");

// The version flag is the configurator base's; the probe shows it.
template<class Plugin>
struct Probe : Plugin
{
    bool newerVersion() const { return this->m_newPresetLayout; }
};

QString rulesFile()
{
    return QStringLiteral(ADOBE_RULES);
}

} // namespace

class tst_InDesign : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void notReadyWithoutApplication();
    void identities();
    void versionRule_data();
    void versionRule();
    void loadsThroughTheLoader();
    void singleDocument_data();
    void singleDocument();
    void sectionsOfTheProgram();
    void openScriptAdditions();
    void stringsAreEscaped();
    void unreadableScripts_data();
    void unreadableScripts();
    void jobFolderDocument_data();
    void jobFolderDocument();
    void linkedDocumentIsReplaced();
    void packageFontsForOneRun();
    void noFontsFolderFailsJobFolders();
    void failedPackageLeavesNoFonts();
    void fontsOfAPackage();
    void fontCopyFailure();
    void printPresets();
    void abortKillsAndRestartsTheApplication();

private:
    // Runs the custom part on `input` (copied into the temporary folder
    // unless it is a link or already there); the info it filled.
    int customPart(InDesignPluginBase &plugin, const Flow &f, const QString &input, PluginInfo &info);
    QString registerInDesign(const QString &version = QStringLiteral("5.0"), bool fonts = true);
    QString jobFonts() const { return m_fx.apps->applicationsFolder() + "/Fonts/Tamsel"; }

    AdobePluginTest::Fixture m_fx;
};

void tst_InDesign::init()
{
    m_fx.setUp(QFile::encodeName(rulesFile()));
}

void tst_InDesign::cleanup()
{
    AppPaths::setPluginsFolder(QString());
    m_fx.tearDown();
}

QString tst_InDesign::registerInDesign(const QString &version, bool fonts)
{
    const QString bundle = m_fx.apps->registerApplication(kInDesignId, kProgram, version, kProgram);
    if (fonts)
        QDir().mkpath(m_fx.apps->applicationsFolder() + "/Fonts");
    return bundle;
}

int tst_InDesign::customPart(InDesignPluginBase &plugin, const Flow &f, const QString &input,
                             PluginInfo &info)
{
    const QFileInfo source(input);
    QString copy = input;
    if (!source.isSymLink() && source.absolutePath() != QDir(m_fx.env->temp).absolutePath()) {
        copy = m_fx.env->temp + "/" + source.fileName();
        FileHandler::copy(input, copy, nullptr);
    }
    return m_fx.customPart(plugin, f, copy, info);
}

void tst_InDesign::notReadyWithoutApplication()
{
    InDesignPlugin inDesign;
    InDesignServerPlugin server;
    QVERIFY(!inDesign.isReadyForUse());
    QVERIFY(!server.isReadyForUse());
    QCOMPARE(server.getAppleAppName(), QString());
    QCOMPARE(inDesign.getFontFolder(), QString());

    m_fx.apps->registerApplication(kServerId, "InDesignServer", "6.0", "InDesignServer");
    InDesignServerPlugin registered;
    QVERIFY(registered.isReadyForUse());
    QCOMPARE(registered.getAppleAppName(), QStringLiteral("InDesignServer"));
    InDesignPlugin stillMissing;
    QVERIFY(!stillMissing.isReadyForUse());
}

void tst_InDesign::identities()
{
    InDesignPlugin inDesign;
    InDesignServerPlugin server;
    QCOMPARE(inDesign.getName(), QStringLiteral("InDesign"));
    QCOMPARE(inDesign.getShortName(), QStringLiteral("InDesign"));
    QCOMPARE(inDesign.getFullName(), QStringLiteral("Adobe InDesign"));
    QCOMPARE(server.getName(), QStringLiteral("InDesignServer"));
    QCOMPARE(server.getShortName(), QStringLiteral("InDesign Server"));
    QCOMPARE(server.getFullName(), QStringLiteral("Adobe InDesign Server"));
    QCOMPARE(inDesign.getInDesignScriptsFolder(),
             IAdobeConfigurator::getScriptDirPath() + "/dvInDesign/scripts");
    QCOMPARE(server.getInDesignScriptsFolder(),
             IAdobeConfigurator::getScriptDirPath() + "/dvInDesignServer/scripts");
    QCOMPARE(inDesign.getTaskCategory(), TaskCategoryExternalProcesses);
    QCOMPARE(inDesign.getFormatsString(), QStringLiteral("indd,"));
    QVERIFY(inDesign.inherits("InDesignPluginBase"));
    QVERIFY(inDesign.qt_metacast("InDesignPluginBase") != nullptr);
    QVERIFY(inDesign.qt_metacast(IDravonPlugin_iid) != nullptr);

    // Each plug-in reads its own resources.
    QString defaults, injected;
    QVERIFY(server.getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("<LogModuleName Editor=\"hide\">InDesign Server</LogModuleName>"));
    QVERIFY(defaults.contains("Tooltip=\"The InDesign Server application language\""));
    QVERIFY(injected.contains("ObjectType=\"InDesignServer\""));
    QVERIFY(injected.contains("Base=\"Move\""));
    QVERIFY(inDesign.getPluginXml(defaults, injected));
    QVERIFY(defaults.contains(">InDesign</Type>"));
    QVERIFY(defaults.contains("Uses3rdPartyApplication=\"true\""));
    QVERIFY(defaults.contains("Tooltip=\"The InDesign application language\""));
}

void tst_InDesign::versionRule_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newer");
    QTest::newRow("4.0.5") << "4.0.5" << false;
    QTest::newRow("5.0") << "5.0" << true;
    QTest::newRow("6.0.4") << "6.0.4" << true;
    QTest::newRow("14.0") << "14.0" << true;
}

void tst_InDesign::versionRule()
{
    QFETCH(QString, version);
    QFETCH(bool, newer);
    registerInDesign(version);
    m_fx.apps->registerApplication(kServerId, "InDesignServer", version, "InDesignServer");
    QCOMPARE(Probe<InDesignPlugin>().newerVersion(), newer);
    QCOMPARE(Probe<InDesignServerPlugin>().newerVersion(), newer);
}

void tst_InDesign::loadsThroughTheLoader()
{
    const QStringList files = {QStringLiteral(TEST_PLUGIN_InDesign),
                               QStringLiteral(TEST_PLUGIN_InDesignServer)};
    const QString folder = m_fx.env->folder("plugins");
    PluginLoader::PluginMap map = AdobePluginTest::loadThroughLoader(files, folder);
    QCOMPARE(map.keys(), QStringList({"InDesign", "InDesignServer"}));
    QVERIFY(!map.value("InDesign")->isReadyForUse());
    QVERIFY(!map.value("InDesignServer")->isReadyForUse());
    AdobePluginTest::deleteAll(map);

    registerInDesign("4.0.5");
    m_fx.apps->registerApplication(kServerId, "InDesignServer", "6.0", "InDesignServer");
    map = AdobePluginTest::loadThroughLoader(files, folder);
    QCOMPARE(map.keys(), QStringList({"InDesign", "InDesignServer"}));
    QVERIFY(map.value("InDesign")->isReadyForUse());
    QVERIFY(map.value("InDesignServer")->isReadyForUse());
    QCOMPARE(dynamic_cast<IAdobeConfigurator *>(map.value("InDesignServer"))->getAppleAppName(),
             QStringLiteral("InDesignServer"));
    AdobePluginTest::deleteAll(map);
}

void tst_InDesign::singleDocument_data()
{
    QTest::addColumn<bool>("prefixed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("extension");
    QTest::newRow("with prefix") << true << "Flyer.indd" << "%1Flyertemp" << "indd";
    QTest::newRow("without prefix") << false << "Flyer.indd" << "__Flyertemp" << "indd";
    QTest::newRow("no extension") << false << "Flyer" << "__Flyertemp" << "";
}

void tst_InDesign::singleDocument()
{
    QFETCH(bool, prefixed);
    QFETCH(QString, name);
    QFETCH(QString, outputName);
    QFETCH(QString, extension);
    registerInDesign();
    InDesignPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    const QString fileName = prefixed ? FileManager::instance()->generateFileName(name, false, false)
                                      : name;
    const QString prefix = FileManager::getPrefix(fileName).isEmpty()
        ? QString()
        : "_" + FileManager::getPrefix(fileName) + "_";
    const QString input = m_fx.env->input + "/" + fileName;
    TestSupport::writeFileOrFail(input, "document");
    // A folder left from an earlier run of the same name is replaced.
    const QString outputFolder = m_fx.env->temp + "/" + QString(outputName).replace("%1", prefix);
    TestSupport::writeFileOrFail(outputFolder, "stale");

    PluginInfo info;
    QCOMPARE(customPart(plugin, *f, input, info), 0);

    QVERIFY(QFileInfo(outputFolder).isDir());
    QCOMPARE(info.cleanupPath, outputFolder);
    const QString copy = m_fx.env->temp + "/" + fileName;
    QCOMPARE(info.scriptSection1,
             QStringLiteral("$infile = \"%1\";\n$outfolder = \"%2\";\n$filename = \"%3\";\n"
                            "$extension = \"%4\";\n$error = null;\n$outfile = null;\n"
                            "var $jobfolder = \"\";\nvar $outfiles = new Array();\n")
                 .arg(copy, outputFolder, QFileInfo(fileName).completeBaseName(), extension));
    // No re-link lines and no fonts for a single document.
    QVERIFY(!info.scriptSection3.contains("Re-link"));
    QCOMPARE(info.replaceTarget, QString());
    QCOMPARE(TestSupport::entries(jobFonts()), QStringList());
}

void tst_InDesign::sectionsOfTheProgram()
{
    registerInDesign();
    InDesignPlugin plugin;
    const QString scripts = plugin.getInDesignScriptsFolder();
    const auto script = [&scripts](const QString &name) {
        return QString::fromUtf8(TestSupport::readFile(scripts + "/" + name));
    };
    auto f = m_fx.flow(plugin, {{"SaveAs", "Adobe PDF"}, {"AdobePDFPreset", "Press Proof"},
                           {"AdobeAppLang", "English"}});
    PluginInfo info;
    const QString input = m_fx.env->input + "/a.indd";
    TestSupport::writeFileOrFail(input, "document");
    QCOMPARE(customPart(plugin, *f, input, info), 0);

    QCOMPARE(info.scriptSection2, QString());
    QCOMPARE(info.scriptSection3, "\napp.updateFonts();\n\n" + script("Open_Automatic.js"));
    QCOMPARE(info.scriptSection4,
             QStringLiteral("if($error != null) { $doc = null; } else { $doc = "
                            "app.documents[app.documents.length - 1]; }"));
    QCOMPARE(info.scriptSection5, QString());
    QCOMPARE(info.scriptSection6, script("Command_None.js"));
    QCOMPARE(info.scriptSection7,
             QStringLiteral("$pdf_preset = \"Press Proof\";\n$app_lang = \"English\";\n"));
    QCOMPARE(info.scriptSection8, script("SaveAs_AdobePDF.js"));
    QCOMPARE(info.scriptSection9, script("Epilogue.js"));

    // PostScript: the print preset; a user script: its five arguments.
    f = m_fx.flow(plugin, {{"SaveAs", "PostScript"}, {"PrintPreset", "Proof \\ A4"},
                      {"Command", "Use script"}, {"ScriptFileForCommand", scripts + "/Command_None.js"},
                      {"Arg2ForCommand", "two"}});
    QCOMPARE(customPart(plugin, *f, m_fx.env->temp + "/a.indd", info), 0);
    QCOMPARE(info.scriptSection5,
             QStringLiteral("$arg1 = \"\";\n$arg2 = \"two\";\n$arg3 = \"\";\n$arg4 = \"\";\n"
                            "$arg5 = \"\";\n"));
    QCOMPARE(info.scriptSection7, QStringLiteral("$print_preset = \"Proof \\\\ A4\";\n"));
    QCOMPARE(info.scriptSection8, script("SaveAs_PostScript.js"));
}

void tst_InDesign::openScriptAdditions()
{
    registerInDesign();
    InDesignPlugin plugin;
    const QString open = QString::fromUtf8(
        TestSupport::readFile(plugin.getInDesignScriptsFolder() + "/Open_Automatic.js"));
    // The re-link lines update every link, not the first one again and again.
    QVERIFY(InDesignPluginBase::kRelinkScript.contains(
        "\t\t\tif(theLinks[i].status != LinkStatus.linkMissing)\n\t\t\t    theLinks[i].update();\n"));
    QVERIFY(!InDesignPluginBase::kRelinkScript.contains("theLinks[0]"));

    // A single file: the checks, without re-link lines.
    auto f = m_fx.flow(plugin, {{"FailWithUnavailableFonts", "Yes"}, {"FailWithUnavailableImages", "Yes"}});
    PluginInfo info;
    const QString input = m_fx.env->input + "/a.indd";
    TestSupport::writeFileOrFail(input, "document");
    QCOMPARE(customPart(plugin, *f, input, info), 0);
    QCOMPARE(info.scriptSection3, "\napp.updateFonts();\n\n" + open
                 + InDesignPluginBase::kFontCheckScript + InDesignPluginBase::kImageCheckScript);

    // A job folder: re-link first, then the checks.
    const QString folder = m_fx.env->folder("input/Package");
    TestSupport::writeFileOrFail(folder + "/Layout.indd", "document");
    f = m_fx.flow(plugin, {{"FailWithUnavailableFonts", "Yes"}, {"UseFontsInPackage", "No"}});
    PluginInfo folderInfo;
    QCOMPARE(customPart(plugin, *f, folder, folderInfo), 0);
    QCOMPARE(folderInfo.scriptSection3, "\napp.updateFonts();\n\n" + open
                 + InDesignPluginBase::kRelinkScript + InDesignPluginBase::kFontCheckScript);
}

void tst_InDesign::stringsAreEscaped()
{
    registerInDesign();
    InDesignPlugin plugin;
    auto f = m_fx.flow(plugin, {{"SaveAs", "PostScript"}, {"PrintPreset", "a \"b\"\\c\nd"}});
    PluginInfo info;
    const QString input = m_fx.env->input + "/say \"hi\".indd";
    TestSupport::writeFileOrFail(input, "document");
    QCOMPARE(customPart(plugin, *f, input, info), 0);
    QCOMPARE(info.scriptSection7, QStringLiteral("$print_preset = \"a \\\"b\\\"\\\\c\\nd\";\n"));
    // Paths and names in the header can't end the JavaScript string.
    QVERIFY(info.scriptSection1.startsWith("$infile = \"" + m_fx.env->temp + "/say \\\"hi\\\".indd\";\n"));
    QVERIFY(info.scriptSection1.contains("$filename = \"say \\\"hi\\\"\";\n"));
}

void tst_InDesign::unreadableScripts_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("missing"); // relative to the scripts folder, or absolute
    QTest::newRow("empty user script") << "SaveAs" << "Use script" << "";
    QTest::newRow("missing user script") << "Open" << "Use script" << "/nowhere/open.js";
    QTest::newRow("epilogue") << "" << "" << "@/Epilogue.js";
}

void tst_InDesign::unreadableScripts()
{
    QFETCH(QString, selector);
    QFETCH(QString, value);
    QFETCH(QString, missing);
    registerInDesign();
    InDesignPlugin plugin;
    QMap<QString, QString> values;
    QString path = missing;
    if (!selector.isEmpty()) {
        values.insert(selector, value);
        values.insert("ScriptFileFor" + selector, missing);
    } else {
        // A scripts folder without an epilogue.
        const QString plugins = m_fx.env->folder("emptyplugins");
        TestSupport::copyFolder(plugin.getInDesignScriptsFolder(), plugins + "/dvInDesign/scripts");
        QFile::remove(plugins + "/dvInDesign/scripts/Epilogue.js");
        AppPaths::setPluginsFolder(plugins);
        path = plugins + "/dvInDesign/scripts/Epilogue.js";
    }
    auto f = m_fx.flow(plugin, values);
    const QString input = m_fx.env->input + "/a.indd";
    TestSupport::writeFileOrFail(input, "document");
    TestSupport::LogCapture capture;
    PluginInfo info;
    QCOMPARE(customPart(plugin, *f, input, info), 2);
    QVERIFY2(capture.contains(SevError, "Error reading script file %1", path), qPrintable(capture.dump()));
}

void tst_InDesign::jobFolderDocument_data()
{
    QTest::addColumn<QStringList>("files"); // "sub/" makes a folder; "name->target" a link
    QTest::addColumn<QString>("document");  // empty: none is found
    QTest::newRow("resource fork companion first") << QStringList{"._Layout.indd", "Layout.indd", "notes.txt"}
                                                   << "Layout.indd";
    QTest::newRow("upper case") << QStringList{"BOOK.INDD"} << "BOOK.INDD";
    QTest::newRow("only in a sub-folder") << QStringList{"sub/", "sub/Layout.indd"} << "";
    QTest::newRow("link to a document") << QStringList{"Live->/outside/Real.indd"} << "Live";
    QTest::newRow("link to a companion") << QStringList{"Live->/outside/._Real.indd"} << "";
    QTest::newRow("nothing") << QStringList{"a.pdf"} << "";
}

void tst_InDesign::jobFolderDocument()
{
    QFETCH(QStringList, files);
    QFETCH(QString, document);
    const QString folder = m_fx.env->folder("input/Package");
    const QString outside = m_fx.env->folder("outside");
    for (const QString &file : files) {
        if (file.endsWith('/')) {
            QDir(folder).mkpath(file);
        } else if (file.contains("->")) {
            const QString target = outside + file.section("->", 1).mid(QStringLiteral("/outside").size());
            TestSupport::writeFileOrFail(target, "real");
            QFile::link(target, folder + "/" + file.section("->", 0, 0));
        } else {
            TestSupport::writeFileOrFail(folder + "/" + file, "x");
        }
    }
    QCOMPARE(InDesignPluginBase::findInddFileFromJobFolder(folder), document);

    // Through the custom part: the document becomes $infile and, saved as
    // InDesign, takes its own place.
    registerInDesign();
    InDesignPlugin plugin;
    auto f = m_fx.flow(plugin, {{"UseFontsInPackage", "No"}});
    TestSupport::LogCapture capture;
    PluginInfo info;
    const int result = customPart(plugin, *f, folder, info);
    const QString copy = m_fx.env->temp + "/Package";
    if (document.isEmpty()) {
        QCOMPARE(result, 2);
        QVERIFY(capture.contains(SevError, "Can't find a source file in the folder '%1'", copy));
        return;
    }
    QCOMPARE(result, 0);
    QVERIFY(info.scriptSection1.startsWith("$infile = \"" + copy + "/" + document + "\";\n"));
    QVERIFY(info.scriptSection1.contains("$filename = \"" + QFileInfo(document).completeBaseName() + "\";\n"));
    QCOMPARE(info.replaceTarget, copy + "/" + document);
}

void tst_InDesign::linkedDocumentIsReplaced()
{
    registerInDesign();
    InDesignPlugin plugin;
    const QString real = m_fx.env->folder("elsewhere") + "/Real.indd";
    TestSupport::writeFileOrFail(real, "document");
    const QString link = m_fx.env->temp + "/Poster.indd";
    QVERIFY(QFile::link(real, link));
    auto f = m_fx.flow(plugin, {});
    PluginInfo info;
    QCOMPARE(customPart(plugin, *f, link, info), 0);
    QCOMPARE(info.replaceTarget, real);
    QVERIFY(info.scriptSection1.startsWith("$infile = \"" + real + "\";\n"));
    // The name parts come from the link's own name.
    QVERIFY(info.scriptSection1.contains("$filename = \"Poster\";\n$extension = \"indd\";\n"));

    f = m_fx.flow(plugin, {{"SaveAs", "Adobe PDF"}});
    PluginInfo pdfInfo;
    QCOMPARE(customPart(plugin, *f, link, pdfInfo), 0);
    QCOMPARE(pdfInfo.replaceTarget, QString());
}

void tst_InDesign::packageFontsForOneRun()
{
    registerInDesign();
    QDir().mkpath(jobFonts());
    TestSupport::writeFileOrFail(jobFonts() + "/Helvetica.dfont", "left by an earlier job");
    const QString seen = m_fx.env->folder("seen") + "/fonts";
    EnvGuard fonts("FAKE_INDESIGN_FONTS", QFile::encodeName(jobFonts()));
    EnvGuard seenGuard("FAKE_INDESIGN_FONTS_SEEN", QFile::encodeName(seen));
    InDesignPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    PluginTest::Job job = PluginTest::makeJob(m_fx.env->input, "Package", m_fx.env->temp, f.get(),
                                              "InDesign", QByteArray());
    QDir().mkpath(job.path + "/Fonts");
    TestSupport::writeFileOrFail(job.path + "/._Layout.indd", "companion");
    TestSupport::writeFileOrFail(job.path + "/Layout.indd", "document");
    TestSupport::writeFileOrFail(job.path + "/Fonts/Helvetica.dfont", "package font");
    TestSupport::writeFileOrFail(job.path + "/Fonts/Garamond", "outline");
    QVERIFY(AppleFiles::setTypeAndCreator(job.path + "/Fonts/Garamond", "LWFN", "ASPF"));
    TestSupport::writeFileOrFail(job.path + "/Links.txt", "no font");
    TestSupport::LogCapture capture;

    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    // The program saw the package's fonts, the stale one replaced.
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(seen)).split('\n'),
             QStringList({"Garamond", "Helvetica.dfont"}));
    QCOMPARE(TestSupport::entries(jobFonts()), QStringList());
    QVERIFY(QFileInfo(jobFonts()).isDir());
    // The saved document took the place of the job folder's document.
    const QString placed = m_fx.out + "/" + QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::readFile(placed + "/Layout.indd"), QByteArray("saved from Layout.indd"));
    QCOMPARE(TestSupport::readFile(placed + "/Fonts/Helvetica.dfont"), QByteArray("package font"));
    QVERIFY(!QFileInfo::exists(job.path));
    // After the run the application updated its fonts and was hidden.
    QCOMPARE(m_fx.events(),
             QStringLiteral("update-fonts\nhide Adobe InDesign CS3\n"));
    const QString runner = m_fx.runner();
    QVERIFY(runner.startsWith("tell application \"Adobe InDesign CS3\"\nactivate\ndo script \""));
    QVERIFY(runner.contains("----\ntell application \"Adobe InDesign CS3\"\nactivate\ndo script "
                            "\"app.updateFonts();\" language javascript\nend tell\n----\n"));
    QVERIFY(capture.contains(SevProgress, "Initializing Adobe InDesign..."));
    QVERIFY(capture.contains(SevProgress, "Executing task..."));
}

void tst_InDesign::noFontsFolderFailsJobFolders()
{
    registerInDesign("5.0", false);
    InDesignPlugin plugin;
    QCOMPARE(plugin.getFontFolder(), QString());
    auto f = m_fx.flow(plugin, {});
    const QString folder = m_fx.env->folder("input/Package");
    TestSupport::writeFileOrFail(folder + "/Layout.indd", "document");
    TestSupport::LogCapture capture;
    PluginInfo info;
    QCOMPARE(customPart(plugin, *f, folder, info), 2);
    QVERIFY(capture.contains(SevError, "InDesign's fonts folder was not found"));
    QVERIFY(capture.find("InDesign's fonts folder was not found").argument.isEmpty());

    // A single document does not need the font folder.
    const QString input = m_fx.env->input + "/a.indd";
    TestSupport::writeFileOrFail(input, "document");
    PluginInfo single;
    QCOMPARE(customPart(plugin, *f, input, single), 0);
}

void tst_InDesign::failedPackageLeavesNoFonts()
{
    registerInDesign();
    InDesignPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    const QString folder = m_fx.env->folder("input/Package");
    TestSupport::writeFileOrFail(folder + "/Fonts/a.ttf", "font");
    TestSupport::writeFileOrFail(folder + "/Layouts/Layout.indd", "document");
    TestSupport::LogCapture capture;
    PluginInfo info;
    QCOMPARE(customPart(plugin, *f, folder, info), 2);
    QVERIFY(capture.contains(SevError, "Can't find a source file in the folder '%1'"));
    // No script runs, and the package's fonts are gone again.
    QVERIFY(QFileInfo(jobFonts()).isDir());
    QCOMPARE(TestSupport::entries(jobFonts()), QStringList());
    QCOMPARE(m_fx.events(), QStringLiteral("<missing>"));
}

void tst_InDesign::fontsOfAPackage()
{
    const QString folder = m_fx.env->folder("package");
    QDir(folder).mkpath("a/b");
    for (const char *name : {"top.TTF", "a/x.otf", "a/b/deep.pfb", "a/readme.txt", ".hidden.ttf",
                                "a/metrics.AFM", "a/b/bitmap.bdf"})
        TestSupport::writeFileOrFail(folder + "/" + QString::fromUtf8(name), "f");
    TestSupport::writeFileOrFail(folder + "/a/Suitcase", "f");
    QVERIFY(AppleFiles::setTypeAndCreator(folder + "/a/Suitcase", "FFIL", "DMOV"));
    TestSupport::writeFileOrFail(folder + "/a/Wrong", "f");
    QVERIFY(AppleFiles::setTypeAndCreator(folder + "/a/Wrong", "ffiL", "DMOV"));
    // A link back up is not followed round.
    QVERIFY(QFile::link(folder, folder + "/a/b/loop"));

    QStringList found = InDesignPluginBase::findFontsInPackage(folder);
    // Breadth first: the top level before the sub-folders' contents.
    QCOMPARE(found.first(), folder + "/top.TTF");
    found.sort();
    QCOMPARE(found, QStringList({folder + "/a/Suitcase", folder + "/a/b/bitmap.bdf",
                                 folder + "/a/b/deep.pfb", folder + "/a/metrics.AFM",
                                 folder + "/a/x.otf", folder + "/top.TTF"}));
}

void tst_InDesign::fontCopyFailure()
{
    const QString fonts = m_fx.env->folder("Fonts");
    // No job font folder can be made where a file has its name.
    TestSupport::writeFileOrFail(fonts + "/Tamsel", "file");
    TestSupport::LogCapture capture;
    QVERIFY(!InDesignPluginBase::populateFontFolder(fonts, {}, nullptr));
    std::unique_ptr<ILogInterface> log(LogManager::createLogInterface("InDesign", nullptr, nullptr));
    QVERIFY(!InDesignPluginBase::populateFontFolder(fonts, {}, log.get()));
    QVERIFY(capture.contains(SevError, "Failed to create folder '%1'", fonts + "/Tamsel"));

    QFile::remove(fonts + "/Tamsel");
    const QString font = m_fx.env->folder("package") + "/a.ttf";
    TestSupport::writeFileOrFail(font, "font");
    QVERIFY(InDesignPluginBase::populateFontFolder(fonts, {font}, log.get()));
    QCOMPARE(TestSupport::readFile(fonts + "/Tamsel/a.ttf"), QByteArray("font"));
    QVERIFY(!InDesignPluginBase::populateFontFolder(fonts, {font + ".missing"}, log.get()));
    const LogMessage message = capture.find("Can't copy file '%1' to file '%4' in folder '%3'");
    QCOMPARE(message.argument, QStringLiteral("a.ttf.missing"));
    QCOMPARE(message.outfolder, fonts + "/Tamsel");
}

void tst_InDesign::printPresets()
{
    m_fx.apps->registerApplication(kServerId, "InDesignServer", "6.0", "InDesignServer");
    InDesignServerPlugin registered;
    EnvGuard list("FAKE_ADOBE_LIST", "Proof,,Press Sheet,Draft");
    QCOMPARE(registered.getData("PrintPreset", nullptr, QString()),
             QStringList({"Proof", "Press Sheet", "Draft"}));
    // The lister of the plug-in's own scripts folder went to the application.
    const QString program = QString::fromUtf8(TestSupport::readFile(m_fx.programsFolder + "/0.js"));
    QCOMPARE(program, QString::fromUtf8(TestSupport::readFile(
                          registered.getInDesignScriptsFolder() + "/printPresetLister.js")));
    QVERIFY(m_fx.runner()
                .startsWith("tell application \"InDesignServer\"\nactivate\ndo script \""));
    QCOMPARE(registered.getData("printpreset", nullptr, QString()), QStringList());
    QCOMPARE(registered.getData("Other", nullptr, QString()), QStringList());

    EnvGuard error("FAKE_ADOBE_LIST", "ERROR: no presets");
    TestSupport::LogCapture capture;
    std::unique_ptr<ILogInterface> log(LogManager::createLogInterface("InDesign", nullptr, nullptr));
    QCOMPARE(registered.getData("PrintPreset", log.get(), QString()), QStringList());
    QVERIFY(capture.contains(SevError, "Script returned error: %1", "ERROR: no presets"));
}

void tst_InDesign::abortKillsAndRestartsTheApplication()
{
    registerInDesign();
    QDir().mkpath(jobFonts());
    TestSupport::writeFileOrFail(jobFonts() + "/a.ttf", "font");
    PluginTest::ProcessDouble running("Adobe InDesign CS4");
    PluginTest::ProcessDouble other("InDesignServer");
    QVERIFY(running.running());
    InDesignPlugin plugin;
    QVERIFY(plugin.abortWork("job thread"));
    QVERIFY(running.waitForEnd(10000));
    QVERIFY(other.running());
    QCOMPARE(TestSupport::entries(jobFonts()), QStringList());
    QCOMPARE(m_fx.events(),
             QStringLiteral("update-fonts\nhide Adobe InDesign CS3\n"));
}

QTEST_MAIN(tst_InDesign)
#include "tst_indesign.moc"
