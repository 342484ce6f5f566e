/*
 * Checks the Illustrator plugin against fake applications, largely by comparing the script
 * sections it composes with the script files on disk. Where a test needs the application, it
 * registers it first and constructs the plugin second, because the lookup happens in the
 * constructor. Tests that call customPart stop at the composed PluginInfo, whereas
 * linkedDocumentIsReplaced sends a whole job through executeJob and looks at the files left
 * behind.
 */
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "plugins/dvIllustrator/illustratorplugin.h"
#include "plugins/dvInDesign/tests/adobeplugintest.h"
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

const QString kBundleId = QStringLiteral("com.adobe.illustrator");
const QString kProgram = QStringLiteral("Adobe Illustrator");

// Opens up the inherited layout flag, which the constructor sets, so that a freshly built plugin
// can be asked for it.
struct Probe : IllustratorPlugin
{
    bool newerVersion() const { return m_newPresetLayout; }
};

} // namespace

class tst_Illustrator : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row too, so every row gets its own setUp and
    // tearDown.
    void init();
    void cleanup();

    void readyOnlyWithApplication();
    void versionRule_data();
    void versionRule();
    void loadsThroughTheLoader();
    void sections_data();
    void sections();
    void header_data();
    void header();
    void linkedDocument_data();
    void linkedDocument();
    void linkedDocumentIsReplaced();
    void unreadableScript();
    void abortKillsIllustrator();

private:
    QString script(const QString &name) const
    {
        return QString::fromUtf8(TestSupport::readFile(IAdobeConfigurator::getScriptDirPath()
                                                       + "/dvIllustrator/scripts/" + name));
    }

    AdobePluginTest::Fixture m_fx;
};

void tst_Illustrator::init()
{
    m_fx.setUp(ADOBE_RULES);
}

void tst_Illustrator::cleanup()
{
    m_fx.tearDown();
}

void tst_Illustrator::readyOnlyWithApplication()
{
    // The lookup runs once per object, so this instance cannot notice the later registrations; the
    // steps below build new plugins.
    IllustratorPlugin missing;
    QVERIFY(!missing.isReadyForUse());
    QCOMPARE(missing.getAppleAppName(), QString());
    // The bundle identifier is spelt with a lower-case i.
    m_fx.apps->registerApplication("com.adobe.Illustrator", kProgram, "13.0", kProgram);
    // An entry that differs only in case must leave the plugin not ready.
    QVERIFY(!IllustratorPlugin().isReadyForUse());
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin found;
    QVERIFY(found.isReadyForUse());
    QCOMPARE(found.getAppleAppName(), kProgram);
    QCOMPARE(found.getName(), QStringLiteral("Illustrator"));
    QCOMPARE(found.getShortName(), QStringLiteral("Illustrator"));
    QCOMPARE(found.getFullName(), QStringLiteral("Adobe Illustrator"));
    QCOMPARE(found.getTaskCategory(), TaskCategoryExternalProcesses);
    // The count also shows that no comma trails the list, as split keeps empty parts and would
    // give 50.
    QCOMPARE(found.getFormatsString().split(QLatin1Char(',')).size(), 49);
    QVERIFY(found.getFormatsString().startsWith("ai,ait,pdf,"));
    QCOMPARE(found.getData("ActionForCommand", nullptr, QString()), QStringList());
}

void tst_Illustrator::versionRule_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("newer");
    // Nothing is registered for this row; the plugin then gets a version that does not begin with
    // "12.", so the flag stays on.
    QTest::newRow("not installed") << "" << true;
    QTest::newRow("12.0.1") << "12.0.1" << false;
    QTest::newRow("13.0") << "13.0" << true;
    // Guards the dot in the prefix: 1.2 has the same digits as "12." but must not match it.
    QTest::newRow("1.2") << "1.2" << true;
}

void tst_Illustrator::versionRule()
{
    QFETCH(QString, version);
    QFETCH(bool, newer);
    if (!version.isEmpty())
        m_fx.apps->registerApplication(kBundleId, kProgram, version, kProgram);
    QCOMPARE(Probe().newerVersion(), newer);
}

void tst_Illustrator::loadsThroughTheLoader()
{
    const QStringList files = {QStringLiteral(TEST_PLUGIN_Illustrator)};
    const QString folder = m_fx.env->folder("plugins");
    // The first load happens with nothing registered: the plugin is still listed, but not ready.
    PluginLoader::PluginMap map = AdobePluginTest::loadThroughLoader(files, folder);
    QCOMPARE(map.keys(), QStringList({"Illustrator"}));
    QVERIFY(!map.value("Illustrator")->isReadyForUse());
    // The loaded objects are deleted before the second load, since the map is about to be
    // overwritten and readiness is decided on construction.
    AdobePluginTest::deleteAll(map);
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    map = AdobePluginTest::loadThroughLoader(files, folder);
    QVERIFY(map.value("Illustrator")->isReadyForUse());
    AdobePluginTest::deleteAll(map);
}

void tst_Illustrator::sections_data()
{
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("scriptFile");
    // An empty arguments column means that section 7 stays empty; only the PDF row expects script
    // variables there.
    QTest::newRow("illustrator") << "Illustrator" << "" << "SaveAs_Illustrator.js";
    QTest::newRow("eps") << "Illustrator EPS" << "" << "SaveAs_EPS.js";
    QTest::newRow("svg") << "SVG" << "" << "SaveAs_SVG.js";
    QTest::newRow("svgz") << "SVG compressed" << "" << "SaveAs_SVGZ.js";
    QTest::newRow("pdf") << "Adobe PDF" << "$pdf_preset = \"[Press Quality]\";\n$app_lang = \"English\";\n"
                         << "SaveAs_AdobePDF.js";
}

void tst_Illustrator::sections()
{
    QFETCH(QString, saveAs);
    QFETCH(QString, arguments);
    QFETCH(QString, scriptFile);
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin plugin;
    // The preset is set in every row, so the other rows also prove that it adds nothing to their
    // formats.
    auto f = m_fx.flow(plugin, {{"SaveAs", saveAs}, {"AdobePDFPreset", "[Press Quality]"}});
    const QString input = m_fx.env->temp + "/logo.ai";
    TestSupport::writeFileOrFail(input, "art");
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 0);
    QCOMPARE(info.scriptSection2, QString());
    QCOMPARE(info.scriptSection3, script("Open_Automatic.js"));
    QCOMPARE(info.scriptSection4,
             QStringLiteral("if($error != null) { $doc = null; } else { $doc = app.activeDocument; }"));
    QCOMPARE(info.scriptSection6, script("Command_None.js"));
    QCOMPARE(info.scriptSection7, arguments);
    QCOMPARE(info.scriptSection8, script(scriptFile));
    QCOMPARE(info.scriptSection9, script("Epilogue.js"));
}

void tst_Illustrator::header_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::newRow("document") << "logo.ai" << "logo" << "ai";
    QTest::newRow("no extension") << "logo" << "logo" << "";
    // Only the last dot splits the name, so a.b.eps gives a.b and eps.
    QTest::newRow("two dots") << "a.b.eps" << "a.b" << "eps";
}

void tst_Illustrator::header()
{
    QFETCH(QString, name);
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin plugin;
    auto f = m_fx.flow(plugin, {});
    const QString input = m_fx.env->temp + "/" + name;
    TestSupport::writeFileOrFail(input, "art");
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 0);
    // The multi-argument arg() fills all four places in one pass, so a percent sign in a path is
    // not taken for a place marker. With no link involved, the output folder is the temporary
    // folder itself.
    QCOMPARE(info.scriptSection1,
             QStringLiteral("$infile = \"%1\";\n$outfolder = \"%2\";\n$filename = \"%3\";\n"
                            "$extension = \"%4\";\n$error = null;\n$outfile = null;\n"
                            "app.userInteractionLevel = UserInteractionLevel.DONTDISPLAYALERTS;\n"
                            "var $jobfolder = \"\";\nvar $outfiles = new Array();\n")
                 .arg(input, m_fx.env->temp, filename, extension));
    QCOMPARE(info.replaceTarget, QString());
}

void tst_Illustrator::linkedDocument_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("saved as illustrator") << "Real.ai" << "Illustrator" << true;
    // The suffix test ignores case, so REAL.AI is replaced just like Real.ai.
    QTest::newRow("upper-case target") << "REAL.AI" << "Illustrator" << true;
    QTest::newRow("saved as svg") << "Real.ai" << "SVG" << false;
    QTest::newRow("target no document") << "Real.eps" << "Illustrator" << false;
}

void tst_Illustrator::linkedDocument()
{
    QFETCH(QString, target);
    QFETCH(QString, saveAs);
    QFETCH(bool, replaced);
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin plugin;
    const QString real = m_fx.env->folder("elsewhere") + "/" + target;
    TestSupport::writeFileOrFail(real, "art");
    // The link's base name differs from the target's, so the header shows which of the two each
    // value came from.
    const QString link = m_fx.env->temp + "/poster.ai";
    QVERIFY(QFile::link(real, link));
    auto f = m_fx.flow(plugin, {{"SaveAs", saveAs}});
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, link, info), 0);
    // $infile is the target; the name parts are the link's own. The
    // document that replaces the target is saved beside the link, never
    // onto it.
    const QString outfolder = replaced ? m_fx.env->temp + "/__postertemp" : m_fx.env->temp;
    QVERIFY(info.scriptSection1.startsWith("$infile = \"" + real + "\";\n$outfolder = \"" + outfolder
                                           + "\";\n$filename = \"poster\";\n$extension = \"ai\";\n"));
    QCOMPARE(info.replaceTarget, replaced ? real : QString());
    QCOMPARE(info.cleanupPath, replaced ? outfolder : QString());
    // In the replaced case this proves that the folder was created and not just named.
    QCOMPARE(QFileInfo(outfolder).isDir(), true);
}

void tst_Illustrator::linkedDocumentIsReplaced()
{
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin plugin;
    // No overrides are given, so the flow's defaults must amount to automatic opening and saving
    // as Illustrator for the replacement to happen.
    auto f = m_fx.flow(plugin, {});
    const QString real = m_fx.env->folder("elsewhere") + "/Real.ai";
    TestSupport::writeFileOrFail(real, "art");
    PluginTest::Job job = PluginTest::makeJob(m_fx.env->input, "poster.ai", m_fx.env->temp, f.get(),
                                              "Illustrator", QByteArray());
    // The job's path must still be free at this point, as QFile::link does not overwrite an
    // existing file.
    QVERIFY(QFile::link(real, job.path));
    TestSupport::LogCapture capture;
    QVERIFY2(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()) == JobFinished,
             qPrintable((capture.operations(SevError) + capture.operations(SevAssert) + capture.operations(SevWarning)).join(" | ")));
    // The document the link named holds the saved document; the link goes on.
    QCOMPARE(TestSupport::readFile(real), QByteArray("saved from Real.ai"));
    // What reaches the output folder is the link itself, still pointing at the original document,
    // not a copy of its content.
    const QString placed = m_fx.out + "/" + QFileInfo(job.path).fileName();
    QVERIFY(QFileInfo(placed).isSymLink());
    QCOMPARE(QFileInfo(placed).symLinkTarget(), real);
    QCOMPARE(m_fx.events(),
             QStringLiteral("hide Adobe Illustrator\n"));
    // An empty temporary folder shows that the separate save folder was removed as well.
    QCOMPARE(TestSupport::entries(m_fx.env->temp), QStringList());
}

void tst_Illustrator::unreadableScript()
{
    m_fx.apps->registerApplication(kBundleId, kProgram, "13.0", kProgram);
    IllustratorPlugin plugin;
    auto f = m_fx.flow(plugin, {{"Open", "Use script"}, {"ScriptFileForOpen", "/nowhere/open.js"}});
    const QString input = m_fx.env->temp + "/logo.ai";
    TestSupport::writeFileOrFail(input, "art");
    TestSupport::LogCapture capture;
    PluginInfo info;
    QCOMPARE(m_fx.customPart(plugin, *f, input, info), 2);
    // The message is matched with its %1 unfilled, and the path as a separate argument.
    QVERIFY(capture.contains(SevError, "Error reading script file %1", "/nowhere/open.js"));
}

void tst_Illustrator::abortKillsIllustrator()
{
    // The process name carries a suffix, so the wildcard in the kill pattern is exercised.
    PluginTest::ProcessDouble running("Adobe Illustrator CS3");
    // No application is registered: killing goes by process name and does not depend on readiness.
    IllustratorPlugin plugin;
    QVERIFY(plugin.abortWork("job thread"));
    QVERIFY(running.waitForEnd(10000));
}

QTEST_MAIN(tst_Illustrator)
#include "tst_illustrator.moc"
