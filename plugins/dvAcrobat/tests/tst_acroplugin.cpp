/*
 * Drives AcrobatPlugin against a fake Acrobat, first its discovery, script generation, parsing and
 * locking, then whole jobs from the input file to the outgoing folder. Each test function runs on
 * a new fixture made by init. A job test gets its object from plugin(), then makes a flow and a
 * job, writes the scenario that steers the fake, runs the job and checks the result, the log, the
 * placed files and the program the fake received. plugin() writes an empty scenario itself, so a
 * test's own scenario has to come after it. cleanup checks that the temporary folder is empty and
 * the lock free, so a job that leaves something behind fails there.
 */
#include "../acrobatplatform.h"
#include "../acrobatplugin.h"
#include "acrobattestsupport.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/files/printerhelper.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/namedlock.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::EnvGuard;

namespace {

using QMapStringString = QMap<QString, QString>;

// The bundle's name without ".app". The plug-in reports the name with the ending, and its
// AppleScript addresses Acrobat in that longer form too.
const QString kAppName = QStringLiteral("Adobe Acrobat Professional");

// The scripts in the source tree. The plug-in is pointed at the same files, so expected and
// generated text can't drift apart when a script is edited.
QString scriptFolder()
{
    return QStringLiteral(PLUGINS_SOURCE_DIR "/dvAcrobat/scripts");
}

// The text as the plug-in should return it: the whole file, read as UTF-8.
QString scriptText(const QString &name)
{
    return QString::fromUtf8(TestSupport::readFile(scriptFolder() + "/" + name));
}

// The element's fields: those of the defaults resource (but "Type" and
// "Name", which the flow gives) with the values in `values`.
QString elementFields(const QMap<QString, QString> &values = {})
{
    // The defaults come from the resource the element itself uses, so a changed default shows up
    // in the expected texts of the stage tests.
    QFile resource(QStringLiteral(":/plugins/Acrobat/xml/Defaults_mac.xml"));
    if (!resource.open(QIODevice::ReadOnly))
        qFatal("no defaults resource");
    QDomDocument document;
    document.setContent(&resource);
    QString text;
    QTextStream stream(&text);
    QDomElement fields = document.documentElement().firstChildElement("Fields");
    for (QDomElement field = fields.firstChildElement(); !field.isNull(); field = field.nextSiblingElement()) {
        if (field.tagName() == "Type" || field.tagName() == "Name")
            continue;
        // A key that names no field of the defaults is passed over without notice; a misspelt one
        // leaves the default in force.
        if (values.contains(field.tagName())) {
            // The default text has to go first. Otherwise "Split" would be appended to it and the
            // field would read "Adobe PDFSplit".
            while (field.hasChildNodes())
                field.removeChild(field.firstChild());
            field.appendChild(document.createTextNode(values.value(field.tagName())));
        }
        // The field is written with its attributes. The result is a row of sibling elements
        // without a common root, as makeFlow takes it.
        field.save(stream, 0);
    }
    return text;
}

// The fixture gives the element under test the id "1", so this finds it in a flow made by flow().
FlowObject element(const Flow *flow)
{
    return flow->getFlowObject(QStringLiteral("1"));
}

} // namespace

// The slots up to killMatchesAnyCase exercise parts of the plug-in without running a job; those
// from pdfJobDoScript on run whole jobs. Qt Test calls a slot once for each row of its _data
// partner, with init and cleanup around each row, so rows share no fixture.
class tst_AcroPlugin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discovery_data();
    void discovery();
    void identityAndResources();
    void needsOutgoingConnection_data();
    void needsOutgoingConnection();
    void printers();
    void stages_data();
    void stages();
    void stageValuesEscaped();
    void useScriptArguments();
    void unreadableScripts_data();
    void unreadableScripts();
    void mergeOrder_data();
    void mergeOrder();
    void fileNameNumbers_data();
    void fileNameNumbers();
    void resultFile_data();
    void resultFile();
    void javaScriptPrefs_data();
    void javaScriptPrefs();
    void javaScriptPrefsStopAcrobatOnlyOnChange();
    void appleScriptEscaping();
    void lockTakenOnceByTwoThreads();
    void lockSharedByName();
    void killMatchesAnyCase();

    void pdfJobDoScript();
    void separateFilesGetChildTickets();
    void programJobFolder();
    void encapsulatedPostScript_data();
    void encapsulatedPostScript();
    void scriptErrorFailsTheJob_data();
    void scriptErrorFailsTheJob();
    void inputKindChecks_data();
    void inputKindChecks();
    void mergeGetsTheSortedArray();
    void headerOfAnOddName();
    void leftoverWorkingFolder();
    void saveAsNoneWithPrint();
    void resultChecks_data();
    void resultChecks();
    void missingDestinationFolder();
    void onlyTheFirstConnectionGetsTheOutput();
    void installedScriptMode();
    void installedScriptModeErrors_data();
    void installedScriptModeErrors();
    void abortFailsTheJob();
    void notReadyFailsBeforeTheRun();
    void builtInProgramsCompile_data();
    void builtInProgramsCompile();

private:
    std::unique_ptr<AcrobatPlugin> plugin(const QString &version = QStringLiteral("8.1.2"));
    std::unique_ptr<Flow> flow(const QMap<QString, QString> &values = {}) const
    {
        return m_fx->flow(QStringLiteral("Acrobat"), elementFields(values));
    }

    // Lives from init to cleanup. Its destructor puts back the process-wide settings: the
    // AppleScript runner, the preferences folder and the Mac version. The plug-in objects are
    // locals of the test functions and are gone by then.
    std::unique_ptr<AcrobatTest::Fixture> m_fx;
};

void tst_AcroPlugin::initTestCase()
{
    // A job finds its built-in scripts under the plug-ins folder, so that folder is set to the
    // source tree. Tests that call a stage method without a job set the script folder themselves.
    AppPaths::setPluginsFolder(QStringLiteral(PLUGINS_SOURCE_DIR));
}

void tst_AcroPlugin::init()
{
    // The argument names the environment variable through which the rules of the fake find the
    // scenario file.
    m_fx = std::make_unique<AcrobatTest::Fixture>("ACROBAT_FAKE_SCENARIO");
}

void tst_AcroPlugin::cleanup()
{
    // Copies, working folders and the runner's files are gone.
    QCOMPARE(TestSupport::entries(AppPaths::tempFolder()), QStringList());
    QVERIFY(!NamedLock::instance()->isAcquired(AcrobatPlugin::ACROBAT_LOCK));
    // The reset comes last, because the checks above look into the temporary folder of the
    // environment the fixture set up.
    m_fx.reset();
}

// Registers a fake Acrobat of the given version and makes the plug-in for it. The order matters:
// the constructor does the discovery, so a bundle registered later would not be seen. An
// unsupported version, such as "10.1.0", gives an object that isn't ready.
std::unique_ptr<AcrobatPlugin> tst_AcroPlugin::plugin(const QString &version)
{
    m_fx->registerAcrobat(kAppName, version);
    // The fixture wrote its first scenario before there was a bundle. Writing it again adds the
    // bundle's path, which the fake needs to find an installed script, and replaces whatever
    // scenario the test wrote earlier.
    m_fx->scenario({});
    auto result = std::make_unique<AcrobatPlugin>();
    result->initPlugin(FileManager::instance());
    return result;
}

// ---------------------------------------------------------------------------
// The plug-in object

void tst_AcroPlugin::discovery_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("prefs");
    // The preferences name keeps the major version alone, with ".0" behind it: "9.4.0" gives
    // "Acrobat.Pro_x86_9.0". For version 7 the name has no "_x86_" part.
    QTest::newRow("7") << "7.0.9" << true << true << "Acrobat.Pro7.0";
    QTest::newRow("8") << "8.1.2" << true << true << "Acrobat.Pro_x86_8.0";
    QTest::newRow("9") << "9.4.0" << true << true << "Acrobat.Pro_x86_9.0";
    QTest::newRow("10") << "10.1.0" << true << false << "";
    // A bundle without a version counts as unsupported, not as an error of its own.
    QTest::newRow("no version") << "" << true << false << "";
    QTest::newRow("none") << "8.1.2" << false << false << "";
}

void tst_AcroPlugin::discovery()
{
    QFETCH(QString, version);
    QFETCH(bool, registered);
    QFETCH(bool, ready);
    QFETCH(QString, prefs);
    if (registered)
        m_fx->registerAcrobat(kAppName, version);
    // Made directly instead of through plugin(), which would register a bundle in the row that
    // needs none.
    AcrobatPlugin acrobat;
    QCOMPARE(acrobat.isReadyForUse(), ready);
    QCOMPARE(acrobat.prefsName(), prefs);
    // The bundle is found even for a version the plug-in does not serve.
    QCOMPARE(acrobat.appName(), registered ? kAppName + ".app" : QString());
    QCOMPARE(acrobat.appPath(), registered ? QFileInfo(m_fx->bundle).absoluteFilePath() : QString());
}

void tst_AcroPlugin::identityAndResources()
{
    auto acrobat = plugin();
    QCOMPARE(acrobat->getName(), QStringLiteral("Acrobat"));
    QCOMPARE(acrobat->getShortName(), QStringLiteral("Acrobat Professional"));
    QCOMPARE(acrobat->getFullName(), QStringLiteral("Adobe Acrobat Professional"));
    // Compared as a number, so a renumbering of the categories fails here as well.
    QCOMPARE(int(acrobat->getTaskCategory()), 2);
    // Empty even though discovery found the bundle; the bundle's path is given by appPath()
    // instead.
    QCOMPARE(acrobat->getApplicationPath(), QString());
    QString defaults, injected;
    QVERIFY(acrobat->getPluginXml(defaults, injected));
    QVERIFY(injected.contains("Base=\"Move\""));
    QDomDocument document;
    QVERIFY(document.setContent(defaults));
    const QDomElement fields = document.documentElement().firstChildElement("Fields");
    const QDomElement saveAs = fields.firstChildElement("SaveAs");
    // The attribute holds the choices, separated by semicolons, behind a prefix of five
    // characters. The 17 agree with the 16 formats of builtInProgramsCompile_data plus "Use
    // script".
    QCOMPARE(saveAs.attribute("Type").mid(5).split(';').size(), 17);
    QCOMPARE(saveAs.text(), QStringLiteral("Adobe PDF"));
    QStringList scriptFields;
    for (QDomElement field = fields.firstChildElement(); !field.isNull(); field = field.nextSiblingElement())
        if (field.hasAttribute("ScriptFileName")) {
            scriptFields.append(field.attribute("ScriptFileName"));
            // Every built-in script the vocabulary names is installed.
            QVERIFY2(QFileInfo::exists(scriptFolder() + "/" + field.attribute("ScriptFileName")),
                     qPrintable(field.attribute("ScriptFileName")));
        }
    // The count guards the loop above, which would pass without checking anything if no field had
    // the attribute.
    QCOMPARE(scriptFields.size(), 20);
    // The two epilogues belong to no field and need a check of their own. Epilogue.js ends the
    // programs of the installed-script mode, Epilogue_Mac.js those of the do-script mode.
    QVERIFY(QFileInfo::exists(scriptFolder() + "/Epilogue.js"));
    QVERIFY(QFileInfo::exists(scriptFolder() + "/Epilogue_Mac.js"));
    QVERIFY(acrobat->getUIXml().contains("Adobe Acrobat Professional"));
}

void tst_AcroPlugin::needsOutgoingConnection_data()
{
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<bool>("needs");
    QTest::newRow("None") << "None" << false;
    // The comparison heeds case, so "none" is treated like any other format and asks for a
    // connection.
    QTest::newRow("none") << "none" << true;
    QTest::newRow("PDF") << "Adobe PDF" << true;
    QTest::newRow("Split") << "Split" << true;
}

void tst_AcroPlugin::needsOutgoingConnection()
{
    QFETCH(QString, saveAs);
    QFETCH(bool, needs);
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", saveAs}});
    QCOMPARE(acrobat->needsOutgoingConnection(element(f.get())), needs);
}

void tst_AcroPlugin::printers()
{
    const QString lpstat = m_fx->dir.filePath("lpstat");
    TestSupport::writeFileOrFail(lpstat, "#!/bin/sh\n[ \"$1\" = -e ] && printf 'Proofer\\nPlate_Setter\\n'\n");
    QFile::setPermissions(lpstat, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PrinterHelper::setPrograms(lpstat, QString());
    auto acrobat = plugin();
    QCOMPARE(acrobat->getData("Printer", nullptr, QString()), QStringList({"Proofer", "Plate_Setter"}));
    // Keys are matched with case: "printer" is an unknown key and gives an empty list, as "SaveAs"
    // does.
    QCOMPARE(acrobat->getData("printer", nullptr, QString()), QStringList());
    QCOMPARE(acrobat->getData("SaveAs", nullptr, QString()), QStringList());
    // The program paths are set through a static function, so they are cleared before the next
    // test.
    PrinterHelper::setPrograms(QString(), QString());
}

// ---------------------------------------------------------------------------
// Script generation

void tst_AcroPlugin::stages_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QMapStringString>("values");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("scriptFile");
    using Values = QMap<QString, QString>;
    // No values are given, so the choice comes from the defaults resource. Built-in scripts
    // without settings get an empty variable block.
    QTest::newRow("open automatic") << "open" << Values{} << "" << "Open_Automatic.js";
    QTest::newRow("open merge") << "open" << Values{{"Open", "Merge"}} << "" << "Open_Merge.js";
    QTest::newRow("command none") << "command" << Values{} << "" << "Command_None.js";
    // Only the command is chosen here; the printed values are the element's defaults, turned into
    // JavaScript strings and booleans.
    QTest::newRow("print defaults")
        << "command" << Values{{"Command", "Print"}}
        << "$isnotused = true;\n$printer = \"\";\n$page_handling = \"None\";\n$auto_center_rotate = true;\n"
           "$select_page_size = false;\n$apply_overprint = true;\n"
        << "Command_Print.js";
    // "yes" for AutoRotateAndCenter and "true" for OverprintPreview both come out as false. A
    // yes/no field is therefore not read by meaning or with case ignored, and a differently
    // written value switches it off.
    QTest::newRow("print options")
        << "command" << Values{{"Command", "Print"}, {"Printer", "Proofer"}, {"PageScaling", "Fit to printer margins"},
                               {"AutoRotateAndCenter", "yes"}, {"OverprintPreview", "true"}}
        << "$isnotused = true;\n$printer = \"Proofer\";\n$page_handling = \"Fit to printer margins\";\n"
           "$auto_center_rotate = false;\n$select_page_size = false;\n$apply_overprint = false;\n"
        << "Command_Print.js";
    QTest::newRow("pdf") << "save" << Values{} << "" << "SaveAs_PDF.js";
    // PagesPerFile is written as a bare number so that the script can calculate with it, while the
    // two name parts are quoted strings.
    QTest::newRow("split")
        << "save" << Values{{"SaveAs", "Split"}, {"PagesPerFile", "4"}}
        << "$arg1 = 4;\n$arg2 = \"\";\n$arg3 = \"_start-end_total\";\n" << "SaveAs_Split.js";
    // These five formats share one variable block. The empty script name tells stages() to work
    // out the file from the format.
    for (const char *format : {"Encapsulated PostScript", "JPEG", "JPEG2000", "TIFF", "PNG"})
        QTest::newRow(format) << "save" << Values{{"SaveAs", format}, {"MakeJobFolder", "No"}}
                              << "$make_jobfolder = false;\n"
                              << QString();
    QTest::newRow("rtf") << "save" << Values{{"SaveAs", "Rich Text"}} << "" << "SaveAs_RTF.js";
    QTest::newRow("none") << "save" << Values{{"SaveAs", "None"}} << "" << "SaveAs_None.js";
    // A variable in a built-in variant is written as stored.
    QTest::newRow("stored variable")
        << "save" << Values{{"SaveAs", "Split"}, {"FilenamePrefix", "[Job.Name]"}}
        << "$arg1 = 1;\n$arg2 = \"[Job.Name]\";\n$arg3 = \"_start-end_total\";\n" << "SaveAs_Split.js";
}

void tst_AcroPlugin::stages()
{
    QFETCH(QString, stage);
    QFETCH(QMapStringString, values);
    QFETCH(QString, variables);
    QFETCH(QString, scriptFile);
    auto acrobat = plugin();
    // A job sets this folder itself before it builds a program. Here the stage methods are called
    // alone, so the test has to do it.
    acrobat->setScriptDirPath(scriptFolder());
    auto f = flow(values);
    // The outputs start with old text, so a method that appends to them, or leaves the block
    // untouched when it has nothing to write, fails the comparison.
    QString vars = "stale", script = "stale";
    bool ok = false;
    // Neither log nor ticket is needed for a built-in variant, because its values are written as
    // stored and not evaluated for a job.
    if (stage == "open")
        ok = acrobat->getOpenProperties(element(f.get()), vars, script, nullptr, nullptr);
    else if (stage == "command")
        ok = acrobat->getCommandProperties(element(f.get()), vars, script, nullptr, nullptr);
    else
        ok = acrobat->getSaveProperties(element(f.get()), vars, script, nullptr, nullptr);
    QVERIFY(ok);
    QCOMPARE(vars, variables);
    if (scriptFile.isEmpty()) {
        // The file names use short codes: "Encapsulated PostScript" leads to SaveAs_EPS.js, while
        // "TIFF" keeps its name and leads to SaveAs_TIFF.js.
        const QString code = QMap<QString, QString>{{"Encapsulated PostScript", "EPS"}, {"JPEG", "JPEG"},
                                                    {"JPEG2000", "JPEG2000"}, {"TIFF", "TIFF"},
                                                    {"PNG", "PNG"}}.value(values.value("SaveAs"));
        scriptFile = "SaveAs_" + code + ".js";
    }
    QCOMPARE(script, scriptText(scriptFile));
}

void tst_AcroPlugin::stageValuesEscaped()
{
    auto acrobat = plugin();
    acrobat->setScriptDirPath(scriptFolder());
    // The prefix holds what could break out of a JavaScript string: a double quote, a backslash, a
    // line feed and an apostrophe. The "%2" is there because text built with QString::arg could
    // take it for a place marker; it has to come out unchanged.
    auto f = flow({{"SaveAs", "Split"}, {"FilenamePrefix", "a\"b\\c\nd%2'"}});
    QString vars, script;
    QVERIFY(acrobat->getSaveProperties(element(f.get()), vars, script, nullptr, nullptr));
    // Traced through: the quote, the backslash and the apostrophe each get a backslash in front,
    // and the line feed becomes a backslash and the letter n, so the statement stays on one line.
    QCOMPARE(vars, QStringLiteral("$arg1 = 1;\n$arg2 = \"a\\\"b\\\\c\\nd%2\\'\";\n$arg3 = \"_start-end_total\";\n"));
}

void tst_AcroPlugin::useScriptArguments()
{
    auto acrobat = plugin();
    const QString user = m_fx->dir.filePath("mine.js");
    TestSupport::writeFileOrFail(user, "// my save\n");
    // Only the first and third arguments are set, to show that the missing ones keep their places
    // in the block.
    auto f = flow({{"SaveAs", "Use script"}, {"ScriptFileForSaveAs", user}, {"Arg1ForSaveAs", "one \"1\""},
                   {"Arg3ForSaveAs", "three"}});
    // Unlike built-in values, the arguments of a user script are evaluated for the job, so a real
    // ticket and log are passed.
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "brochure.pdf", m_fx->env.temp, f.get(), "Acrobat");
    QString vars, script;
    QVERIFY(acrobat->getSaveProperties(element(f.get()), vars, script, job.log.get(), job.ticket.get()));
    // All five arguments are declared, the unset ones as empty strings. A user script can
    // therefore read $arg2 without checking that it exists.
    QCOMPARE(vars, QStringLiteral("$arg1 = \"one \\\"1\\\"\";\n$arg2 = \"\";\n$arg3 = \"three\";\n"
                                  "$arg4 = \"\";\n$arg5 = \"\";\n"));
    // The text comes from the user's path, unchanged. No script folder was set in this test, so it
    // plays no part.
    QCOMPARE(script, QStringLiteral("// my save\n"));
}

void tst_AcroPlugin::unreadableScripts_data()
{
    QTest::addColumn<QMapStringString>("values");
    QTest::addColumn<QString>("path");
    // "Use script" without a file is an error too; the message then carries an empty path.
    QTest::newRow("empty user script") << QMapStringString{{"SaveAs", "Use script"}} << "";
    QTest::newRow("missing user script")
        << QMapStringString{{"SaveAs", "Use script"}, {"ScriptFileForSaveAs", "/nonexistent/x.js"}}
        << "/nonexistent/x.js";
    // A value no field serves: the path names the script folder itself.
    QTest::newRow("lower-case value") << QMapStringString{{"SaveAs", "jpeg"}} << "%SCRIPTS%/";
}

void tst_AcroPlugin::unreadableScripts()
{
    QFETCH(QMapStringString, values);
    QFETCH(QString, path);
    auto acrobat = plugin();
    acrobat->setScriptDirPath(scriptFolder());
    auto f = flow(values);
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    TestSupport::LogCapture capture;
    QString vars, script;
    // The method has to return false as well as log the cause, since its caller learns of the
    // failure from the return value.
    QVERIFY(!acrobat->getSaveProperties(element(f.get()), vars, script, job.log.get(), job.ticket.get()));
    // The row holds a placeholder for the script folder, which is replaced here. For the value
    // "jpeg" the expected path ends in a slash, because no script name was found to follow it.
    QVERIFY2(capture.contains(SevError, "Error reading script file %1", path.replace("%SCRIPTS%", scriptFolder())),
             qPrintable(capture.dump()));
}

void tst_AcroPlugin::mergeOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("order");
    // Numbers are compared by value: 1, 9, 10. Plain text order would put doc10 before doc9.
    QTest::newRow("numeric") << QStringList{"doc10.pdf", "doc9.pdf", "doc1.pdf"}
                             << QStringList{"doc1.pdf", "doc9.pdf", "doc10.pdf"};
    // Case is ignored. With case heeded, "B.pdf" would come before "a.pdf".
    QTest::newRow("alphabetical") << QStringList{"c1.pdf", "B.pdf", "a.pdf"}
                                  << QStringList{"a.pdf", "B.pdf", "c1.pdf"};
    // Sorted, the numbers are 1, 2 in the first name and 1, 5 in the second. The second still goes
    // first, so the largest numbers, 2 and 5, don't decide here.
    QTest::newRow("smallest numbers") << QStringList{"x_2_1.pdf", "x_1_5.pdf"}
                                      << QStringList{"x_1_5.pdf", "x_2_1.pdf"};
    // "part1" has the number 1 and the other name 2 and 3, so "part1" leads although "page" comes
    // first in the alphabet.
    QTest::newRow("largest numbers") << QStringList{"page 2 of 3.pdf", "part1.pdf"}
                                     << QStringList{"part1.pdf", "page 2 of 3.pdf"};
    // Names that begin with "._" and files that aren't PDF are dropped; the extension counts in
    // either case.
    QTest::newRow("filtered") << QStringList{"B2.PDF", "._a1.pdf", "notes3.txt", "a1.pdf"}
                              << QStringList{"a1.pdf", "B2.PDF"};
    // The digits of a job prefix don't count. Of "_0A1B2_page7.pdf" only the 7 remains, which
    // sorts behind 3; with the prefix counted, its 0 would have been the smallest number.
    QTest::newRow("prefix digits") << QStringList{"_0A1B2_page7.pdf", "page3.pdf"}
                                   << QStringList{"page3.pdf", "_0A1B2_page7.pdf"};
    // A folder without PDF files gives an empty list rather than an error.
    QTest::newRow("empty") << QStringList{"x.txt"} << QStringList{};
}

void tst_AcroPlugin::mergeOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, order);
    QStringList expected;
    // Entries come back ready for a JavaScript array, in quotes and with the folder in front. The
    // sorting works on the names alone, so the folder needn't exist.
    for (const QString &name : order)
        expected.append("\"/jobs/folder/" + name + "\"");
    QCOMPARE(AcrobatPlugin::sortingForMerge(names, "/jobs/folder"), expected);
}

void tst_AcroPlugin::fileNameNumbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<quint64>>("numbers");
    // The numbers are given in ascending order, not in the order of the name: 12 and 3 become 3,
    // 12.
    QTest::newRow("two") << "x_12_3.pdf" << QList<quint64>{3, 12};
    QTest::newRow("none") << "a.pdf" << QList<quint64>{};
    // The 23 digits exceed the range of quint64, which ends at 20 digits. The number then counts
    // as 0 but keeps its place in the list.
    QTest::newRow("too long") << "12345678901234567890123.pdf" << QList<quint64>{0};
    QTest::newRow("prefix") << "_0A1B2_page7.pdf" << QList<quint64>{7};
    // The extension is cut off before the search, so the 4 of "mp4" is not found.
    QTest::newRow("extension digits") << "scan.mp4" << QList<quint64>{};
    // The cut is made at the last dot, so "v1.2" stays and gives both 1 and 2.
    QTest::newRow("last dot only") << "v1.2.pdf" << QList<quint64>{1, 2};
}

void tst_AcroPlugin::fileNameNumbers()
{
    QFETCH(QString, name);
    QFETCH(QList<quint64>, numbers);
    QList<quint64> found;
    AcrobatPlugin::getFileNameNumbers(name, found);
    QCOMPARE(found, numbers);
}

void tst_AcroPlugin::resultFile_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error");
    const QByteArray head = "<?xml version=\"1.0\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><fields>";
    const QByteArray tail = "</fields></xfdf>";
    // Files are ordered by their number, not by their place in the XML, and the gap at 1 is
    // closed. The second Outfile_2 doesn't replace the first, and suffixes that aren't a number
    // from 0 up are ignored.
    QTest::newRow("numbered") << head + "<field name=\"Outfile_2\"><value>two</value></field>"
                                        "<field name=\"Outfile_0\"><value>zero</value></field>"
                                        "<field name=\"Outfile_2\"><value>again</value></field>"
                                        "<field name=\"Outfile_x\"><value>x</value></field>"
                                        "<field name=\"Outfile_-1\"><value>minus</value></field>"
                                        "<field name=\"Outfolder\"><value>Pages</value></field>" + tail
                              << true << "Pages" << QStringList{"zero", "two"} << "";
    // An error text alone makes the file valid. The caller gets true and has to look at the error.
    QTest::newRow("error only") << head + "<field name=\"Error\"><value>boom</value></field>" + tail
                                << true << "" << QStringList{} << "boom";
    // Fields without a value count as nothing delivered, so the file is refused.
    QTest::newRow("no values") << head + "<field name=\"Outfolder\"/><field name=\"Other\"/>" + tail
                               << false << "" << QStringList{} << "";
    // A value in an unknown field is enough for true, although folder, files and error all stay
    // empty.
    QTest::newRow("other name counts") << head + "<field name=\"Other\"><value>v</value></field>" + tail
                                       << true << "" << QStringList{} << "";
    QTest::newRow("no fields") << QByteArray("<xfdf/>") << false << "" << QStringList{} << "";
    QTest::newRow("malformed") << QByteArray("<xfdf><fields>") << false << "" << QStringList{} << "";
}

void tst_AcroPlugin::resultFile()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, ok);
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    const QString path = m_fx->dir.filePath("result.xfdf");
    TestSupport::writeFileOrFail(path, xml);
    // The outputs start with old content. They have to be emptied in the failing rows as well, so
    // that a caller can't go on with results of an earlier call.
    QString folderName = "stale", errorText = "stale";
    QStringList list{"stale"};
    QCOMPARE(AcrobatPlugin::parseXFDF(path, folderName, list, errorText), ok);
    QCOMPARE(folderName, folder);
    QCOMPARE(list, files);
    QCOMPARE(errorText, error);
    QVERIFY(!AcrobatPlugin::parseXFDF(m_fx->dir.filePath("missing.xfdf"), folderName, list, errorText));
}

void tst_AcroPlugin::javaScriptPrefs_data()
{
    QTest::addColumn<bool>("laterEntries");
    QTest::addColumn<QByteArray>("prefs");
    QTest::addColumn<QByteArray>("after"); // empty: unchanged
    // A plain boolean is turned on under the rule for all entries; the row after next shows that
    // the rule for later entries leaves it alone.
    const QByteArray plain = R"({"EnableJS": false, "EnableMenuItems": true, "Other": "x"})";
    QTest::newRow("plain, all") << false << plain
                                << QByteArray(R"({"EnableJS": true, "EnableMenuItems": true, "Other": "x"})");
    QTest::newRow("plain, later") << true << plain << QByteArray();
    // In an array, the boolean behind the first entry is turned on under both rules, and the
    // leading 0 keeps its place.
    const QByteArray array = R"({"EnableJS": [0, false], "EnableMenuItems": true})";
    QTest::newRow("array, all") << false << array << QByteArray(R"({"EnableJS": [0, true], "EnableMenuItems": true})");
    QTest::newRow("array, later") << true << array << QByteArray(R"({"EnableJS": [0, true], "EnableMenuItems": true})");
    // When both settings are on, whether plain or in an array, nothing is written.
    const QByteArray on = R"({"EnableJS": true, "EnableMenuItems": [true, true]})";
    QTest::newRow("on, all") << false << on << QByteArray();
    QTest::newRow("on, later") << true << on << QByteArray();
    // Only true booleans are changed. The number 0 and the string "false" look switched off but
    // stay as they are.
    const QByteArray other = R"({"EnableJS": 0, "EnableMenuItems": "false"})";
    QTest::newRow("not boolean, all") << false << other << QByteArray();
    QTest::newRow("not boolean, later") << true << QByteArray(R"({"EnableJS": [1, 0], "EnableMenuItems": [1, "false"]})")
                                        << QByteArray();
    // The walk ends at a later boolean menu entry: what follows stays.
    QTest::newRow("menu ends the walk, later")
        << true << QByteArray(R"({"EnableMenuItems": [1, true, false]})") << QByteArray();
    // JSPrefs is an array in this row. There is no dictionary to change, so the store is left
    // alone.
    QTest::newRow("not a dictionary") << false << QByteArray(R"([1])") << QByteArray();
}

void tst_AcroPlugin::javaScriptPrefs()
{
    QFETCH(bool, laterEntries);
    QFETCH(QByteArray, prefs);
    QFETCH(QByteArray, after);
    const QString path = AcrobatShared::prefsPath("Acrobat.Pro_x86_8.0");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // "Kept" stands beside the dictionary to show that the rest of the store survives a rewrite.
    const QByteArray store = "{\"JSPrefs\": " + prefs + ", \"Kept\": 5}";
    TestSupport::writeFileOrFail(path, store);
    // Counts the calls of the callback that stops Acrobat. It has to run once before a change and
    // not at all otherwise.
    int stops = 0;
    const bool wrote = AcrobatShared::enableJavaScript(
        "Acrobat.Pro_x86_8.0",
        laterEntries ? AcrobatShared::EnableRule::LaterEntries : AcrobatShared::EnableRule::AllEntries,
        [&stops]() { ++stops; });
    QCOMPARE(wrote, !after.isEmpty());
    QCOMPARE(stops, after.isEmpty() ? 0 : 1);
    const QJsonObject read = QJsonDocument::fromJson(TestSupport::readFile(path)).object();
    if (after.isEmpty()) {
        // The unchanged case is compared byte for byte, because a comparison of the parsed values
        // would miss a needless rewrite.
        QCOMPARE(TestSupport::readFile(path), store);
    } else {
        // After a change the parsed values are compared, since spacing and key order may differ in
        // the written text.
        QCOMPARE(read.value("JSPrefs").toObject(), QJsonDocument::fromJson(after).object());
        QCOMPARE(read.value("Kept").toInt(), 5);
    }
}

void tst_AcroPlugin::javaScriptPrefsStopAcrobatOnlyOnChange()
{
    auto acrobat = plugin("9.1");
    // Version "9.1" leads to the preferences name for 9.0, so this is the file the plug-in will
    // read.
    const QString path = AcrobatShared::prefsPath("Acrobat.Pro_x86_9.0");
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestSupport::writeFileOrFail(path, R"({"JSPrefs": {"EnableJS": true, "EnableMenuItems": true}})");
    {
        // A process of this name plays a running Acrobat. It ends with the block, so that the
        // later kill, which takes the first match, hits the second double.
        PluginTest::ProcessDouble running("Acrobat");
        QVERIFY(acrobat->enableJavaScriptInAcrobat());
        QVERIFY(running.running()); // nothing to change: Acrobat left alone
    }
    TestSupport::writeFileOrFail(path, R"({"JSPrefs": {"EnableJS": false, "EnableMenuItems": true}})");
    PluginTest::ProcessDouble running("Acrobat");
    QVERIFY(acrobat->enableJavaScriptInAcrobat());
    // The killed process ends on its own time, so the test waits up to ten seconds instead of
    // checking at once.
    QVERIFY(running.waitForEnd(10000));
    QVERIFY(QJsonDocument::fromJson(TestSupport::readFile(path)).object().value("JSPrefs").toObject()
                .value("EnableJS").toBool());
    // No store at all: nothing happens.
    QFile::remove(path);
    QVERIFY(acrobat->enableJavaScriptInAcrobat());
    QVERIFY(!QFileInfo::exists(path));
}

void tst_AcroPlugin::appleScriptEscaping()
{
    // The text itself is var a = "x\y"; with two quotes and one backslash to escape.
    const QString line = QStringLiteral("var a = \"x\\y\";");
    QCOMPARE(AcrobatPlugin::escapeForAppleScript(line, false), QStringLiteral("var a = \\\"x\\\\y\\\";"));
    const QString yen(QChar(0x00A5));
    // In a Japanese environment the yen sign is the escape character. The backslash itself turns
    // into two yen signs, so no backslash is left in the text.
    QCOMPARE(AcrobatPlugin::escapeForAppleScript(line, true),
             "var a = " + yen + "\"x" + yen + yen + "y" + yen + "\";");
}

void tst_AcroPlugin::lockTakenOnceByTwoThreads()
{
    auto acrobat = plugin();
    // A second object on the same Acrobat. The lock goes by its name, so the two shut each other
    // out like two elements do.
    AcrobatPlugin second;
    // Both threads ask the same object here. The lock is not re-entrant, so the second request
    // fails even though it comes through the object that holds it.
    QCOMPARE(AcrobatTest::lockRaceFaults(acrobat.get(), acrobat.get()), 0);
    QCOMPARE(AcrobatTest::lockRaceFaults(acrobat.get(), &second), 0);
    QVERIFY(!NamedLock::instance()->isAcquired(AcrobatPlugin::ACROBAT_LOCK));
}

void tst_AcroPlugin::lockSharedByName()
{
    auto acrobat = plugin();
    AcrobatPlugin second;
    QVERIFY(acrobat->acquirePlugin());
    QVERIFY(!second.acquirePlugin());
    // Whoever else takes the name (the pdfAutoOptimizer element) shuts it too.
    acrobat->releasePlugin();
    // Takes the name without a plug-in object, which shows that acquirePlugin looks at the name
    // and not at a state in the objects.
    QVERIFY(NamedLock::instance()->acquire("AcrobatLock"));
    QVERIFY(!acrobat->acquirePlugin());
    NamedLock::instance()->release("AcrobatLock");
    QVERIFY(second.acquirePlugin());
    second.releasePlugin();
}

void tst_AcroPlugin::killMatchesAnyCase()
{
    auto acrobat = plugin();
    // A process whose name doesn't contain "Acrobat" has to survive the kill.
    PluginTest::ProcessDouble other("Distiller");
    // The name matches in the middle and in another case, so the pattern must be open at both ends
    // and ignore case.
    PluginTest::ProcessDouble acro("my-ACROBAT-helper");
    QVERIFY(acrobat->killAcrobatProcess());
    QVERIFY(acro.waitForEnd(10000));
    QVERIFY(other.running());
    QVERIFY(acrobat->killAcrobatProcess()); // nothing left to kill
}

// ---------------------------------------------------------------------------
// Jobs through the fake Acrobat

void tst_AcroPlugin::pdfJobDoScript()
{
    auto acrobat = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "brochure.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // "files" lists what the fake saves into the job's working folder and reports as results.
    m_fx->scenario({{"files", QJsonArray{"brochure.pdf"}}});
    TestSupport::LogCapture capture;

    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);

    // The output keeps its name behind the job's prefix and carries the
    // job's own ticket with the step in its history.
    const QString placed = m_fx->out + "/_" + job.jobId + "_brochure.pdf";
    QVERIFY2(QFileInfo::exists(placed), qPrintable(capture.dump()));
    // One output and nothing else: no working file may reach the outgoing folder.
    QCOMPARE(TestSupport::entries(m_fx->out).size(), 1);
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    // The first output carries on the job itself, so its ticket is the job's own and not that of a
    // child.
    QVERIFY(ticket && !ticket->isChildJob());
    QCOMPARE(ticket->getJobId(), job.jobId);
    const QList<OccurrenceFullInfo> history = ticket->getOccurenceList("Processed");
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().Module, QStringLiteral("Acrobat"));
    QCOMPARE(history.first().OutElement, QStringLiteral("Folder 10"));
    QCOMPARE(history.first().ConnectionType, QStringLiteral("Move"));
    QVERIFY(!QFileInfo::exists(job.path)); // the input is done
    // The progress messages are compared as a whole list, which fixes both their order and their
    // number.
    QCOMPARE(capture.operations(SevProgress),
             QStringList({"Initializing Adobe Acrobat Professional...", "Executing task..."}));
    QVERIFY(capture.contains(SevInfo, "Script was successfully executed"));

    // The program: header, stages, guard and epilogue, joined by line feeds.
    const QString temp = m_fx->tempFolder();
    const QString name = QFileInfo(job.path).fileName();
    // The working folder is named after the job's id, so the folders of two jobs can't meet in the
    // temporary folder.
    const QString working = temp + "/_" + job.jobId + "_AcrobatPluginJobFolder";
    // $infile names the copy in the temporary folder, so Acrobat doesn't work on the input itself.
    // $filename keeps the job prefix and loses the extension. Each bare line feed stands for an
    // empty variable block, which still gets its separator. The guard takes the first open
    // document when the open script has set none.
    const QString expected =
        "$infile = \"" + temp + "/" + name + "\";\n$outfolder = \"" + working + "\";\n$filename = \"_"
        + job.jobId + "_brochure\";\n$extension = \"pdf\";\n$error = null;\n$outfile = null;\n"
        "var $doc = null;\nvar $jobfolder = \"\";\nvar $outfiles = new Array();\n$resfile = \"" + working
        + "/acrobatscriptresult.xfdf\";\n" + "\n" + "\n" + scriptText("Open_Automatic.js") + "\n"
        + "if($doc == null) { $doc = app.activeDocs[0]; }\n" + "\n" + scriptText("Command_None.js") + "\n"
        + "\n" + scriptText("SaveAs_PDF.js") + "\n" + scriptText("Epilogue_Mac.js");
    QCOMPARE(m_fx->program(), expected);
    // Acrobat got it by "do script" and was hidden afterwards.
    const QString runs = QString::fromUtf8(TestSupport::readFile(m_fx->runnerLog));
    // The runner's log separates its runs with "----". The first run delivers the program, and the
    // second goes to System Events, since hiding is done to the process from outside.
    QVERIFY(runs.startsWith("tell application \"" + kAppName + ".app\"\nactivate\ndo script \""));
    QVERIFY(runs.contains("\"\nend tell\n----\ntell application \"System Events\"\nset visible of process \""
                          + kAppName + ".app\" to false"));
}

void tst_AcroPlugin::separateFilesGetChildTickets()
{
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", "Split"}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "book.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // Two outputs for one input: only one of them can go on as the job itself.
    m_fx->scenario({{"files", QJsonArray{"book_1-1_2.pdf", "book_2-2_2.pdf"}}});
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    const QStringList placed = TestSupport::entries(m_fx->out);
    QCOMPARE(placed.size(), 2);
    const QString first = "_" + job.jobId + "_book_1-1_2.pdf";
    QVERIFY(placed.contains(first));
    // The second output gets a new prefix that isn't known beforehand, and it decides the order of
    // the listing. The entry is therefore found as the one that isn't the first output.
    const QString second = placed.at(placed.at(0) == first ? 1 : 0);
    QCOMPARE(FileManager::fileNameWithoutPrefix(second), QStringLiteral("book_2-2_2.pdf"));
    // Two files with the same prefix would count as the same job further on, so the child's has to
    // differ.
    QVERIFY(FileManager::getPrefix(second) != job.jobId);
    std::unique_ptr<IJT> own(PluginTest::placedTicket(m_fx->out + "/" + first));
    std::unique_ptr<IJT> child(PluginTest::placedTicket(m_fx->out + "/" + second));
    QVERIFY(own && !own->isChildJob());
    QVERIFY(child && child->isChildJob());
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_AcroPlugin::programJobFolder()
{
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", "PNG"}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "cover.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // The program names the folder; entries lose their prefixes in it.
    m_fx->scenario({{"files", QJsonArray{"_0ZZZZ_cover_Page_1.png", "cover_Page_2.png"}}, {"folder", "../cover"}});
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    // The slash in the name "../cover" becomes an underscore. The result is one folder name,
    // "_<id>_.._cover", which can't lead out of the outgoing folder.
    const QString folder = m_fx->out + "/_" + job.jobId + "_.._cover";
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList{QFileInfo(folder).fileName()});
    QCOMPARE(TestSupport::entries(folder), QStringList({"cover_Page_1.png", "cover_Page_2.png"}));
    // The folder is one job, with the job's own ticket, however many files are in it.
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(folder));
    QVERIFY(ticket && !ticket->isChildJob());
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_AcroPlugin::encapsulatedPostScript_data()
{
    QTest::addColumn<QString>("makeJobFolder");
    QTest::newRow("job folder") << "Yes";
    QTest::newRow("separate") << "No";
}

void tst_AcroPlugin::encapsulatedPostScript()
{
    QFETCH(QString, makeJobFolder);
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", "Encapsulated PostScript"}, {"MakeJobFolder", makeJobFolder}});
    // The comma in the name leads to the warning checked at the end and to the underscore in the
    // placed folder's name.
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "ad,final.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // What the program reports is not looked at: the EPS files are.
    m_fx->scenario({{"files", QJsonArray{"p1.eps", "_0ZZZZ_p2.EPS", "p3.eps", "notes.txt"}},
              {"report", QJsonArray{"/nonexistent"}}});
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    const QStringList placed = TestSupport::entries(m_fx->out);
    if (makeJobFolder == "Yes") {
        const QString folder = "_" + job.jobId + "_ad_final";
        QCOMPARE(placed, QStringList{folder});
        // As a job folder, the whole content goes out, including notes.txt, and "_0ZZZZ_p2.EPS"
        // loses its prefix.
        QCOMPARE(TestSupport::entries(m_fx->out + "/" + folder), QStringList({"notes.txt", "p1.eps", "p2.EPS", "p3.eps"}));
    } else {
        // As separate files, only the three EPS files go out, with the extension matched in either
        // case. notes.txt is left behind and has to vanish with the working folder.
        QCOMPARE(placed.size(), 3);
    }
    QVERIFY(capture.contains(SevWarning, "Replacing commas in file name '%1' with underscores"));
}

void tst_AcroPlugin::scriptErrorFailsTheJob_data()
{
    QTest::addColumn<QString>("runnerScript"); // empty: the rules file runs
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument");
    // The program itself reports the failure here: its answer begins with "ERROR: " and is logged
    // whole.
    QTest::newRow("error") << "" << "Script execution error: %1" << "ERROR: cannot open";
    // The runner fails before any program runs. What it wrote to its error output becomes the
    // logged text.
    QTest::newRow("runner fails") << "#!/bin/sh\nprintf broken >&2\nexit 1\n" << "Script execution error: %1"
                                  << "broken";
}

void tst_AcroPlugin::scriptErrorFailsTheJob()
{
    QFETCH(QString, runnerScript);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    auto acrobat = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario({{"files", QJsonArray{"a.pdf"}}, {"error", "cannot open"}});
    if (!runnerScript.isEmpty()) {
        const QString runner = m_fx->dir.filePath("runner");
        TestSupport::writeFileOrFail(runner, runnerScript.toUtf8());
        QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Replaces the runner the fixture set. The next fixture sets its own again, so the other
        // rows aren't affected.
        AppleScriptHelper::setProgram(runner);
    }
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
    QVERIFY2(capture.contains(SevError, message, argument), qPrintable(capture.dump()));
    // The scenario also names an output file. An error has to keep it from being placed.
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList());
}

void tst_AcroPlugin::inputKindChecks_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder, automatic") << true << "Automatic"
                                       << "Acrobat expects an individual file rather than job folder '%1'";
    QTest::newRow("file, merge") << false << "Merge" << "Acrobat expects a job folder rather than individual file '%1'";
}

void tst_AcroPlugin::inputKindChecks()
{
    QFETCH(bool, folder);
    QFETCH(QString, open);
    QFETCH(QString, message);
    auto acrobat = plugin();
    auto f = flow({{"Open", open}});
    // The null QByteArray goes with a folder job, whose folder the test makes itself below.
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, folder ? "set" : "a.pdf", m_fx->env.temp, f.get(),
                                              "Acrobat", folder ? QByteArray() : QByteArray("pdf"));
    if (folder) {
        QDir().mkpath(job.path);
        TestSupport::writeFileOrFail(job.path + "/1.pdf", "one");
    }
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
    QVERIFY(capture.contains(SevError, message, job.path));
    QVERIFY(!QFileInfo::exists(m_fx->runnerLog)); // Acrobat was not asked
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_AcroPlugin::mergeGetsTheSortedArray()
{
    auto acrobat = plugin();
    auto f = flow({{"Open", "Merge"}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "set", m_fx->env.temp, f.get(), "Acrobat", QByteArray());
    QDir().mkpath(job.path);
    // Written out of order, with a "._" companion file, a text file and a name holding a double
    // quote, to cover sorting, filtering and escaping in one program.
    for (const char *name : {"p10.pdf", "p9.pdf", "._p1.pdf", "p2\".pdf", "read.txt"})
        TestSupport::writeFileOrFail(job.path + "/" + name, "x");
    m_fx->scenario({{"files", QJsonArray{"set.pdf"}}});
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    const QString copy = m_fx->tempFolder() + "/" + QFileInfo(job.path).fileName();
    // The order is 2, 9, 10, and the paths lead into the copy of the folder. The quote in the name
    // is escaped, or it would end the JavaScript string early.
    QVERIFY(m_fx->program().startsWith("$infile = [ \"" + copy + "/p2\\\".pdf\", \"" + copy + "/p9.pdf\", \"" + copy
                                 + "/p10.pdf\" ];\n"));
    QVERIFY(!QFileInfo::exists(job.path));
    // A job folder opened by a user script gets the copy's path.
    const QString user = m_fx->dir.filePath("open.js");
    TestSupport::writeFileOrFail(user, "// mine\n");
    // With a user's open script a folder is accepted without "Merge", and $infile is a plain
    // string instead of an array.
    auto g = flow({{"Open", "Use script"}, {"ScriptFileForOpen", user}});
    PluginTest::Job other = PluginTest::makeJob(m_fx->env.input, "set", m_fx->env.temp, g.get(), "Acrobat", QByteArray());
    QDir().mkpath(other.path);
    QCOMPARE(AcrobatTest::runJob(*acrobat, g.get(), other), JobFinished);
    QVERIFY(m_fx->program().startsWith("$infile = \"" + m_fx->tempFolder() + "/"
                                 + QFileInfo(other.path).fileName() + "\";\n"));
}

void tst_AcroPlugin::headerOfAnOddName()
{
    auto acrobat = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "it's, \"so\".tar.gz", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario({{"files", QJsonArray{"x.pdf"}}});
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    const QString name = QFileInfo(job.path).fileName();
    // The name is cut at its last dot: ".tar" stays with the base name and "gz" becomes the
    // extension.
    QString base = name.left(name.lastIndexOf('.'));
    // Commas are replaced before the name goes into the program; quotes and apostrophes are kept
    // and escaped.
    base.replace(',', '_');
    // The names stay whole inside their JavaScript strings.
    QVERIFY2(m_fx->program().contains("$filename = \"" + base.replace("'", "\\'").replace("\"", "\\\"")
                                + "\";\n$extension = \"gz\";\n"),
             qPrintable(m_fx->program()));
    QVERIFY(capture.contains(SevWarning, "Replacing commas in file name '%1' with underscores"));
}

void tst_AcroPlugin::leftoverWorkingFolder()
{
    auto acrobat = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // This has to be the name the plug-in will build for the same job, or the test would put its
    // link where nobody looks.
    const QString working = m_fx->tempFolder() + "/_" + job.jobId + "_AcrobatPluginJobFolder";
    // A link someone put in the working folder's place is not used.
    QVERIFY(QFile::link(m_fx->dir.path(), working));
    {
        TestSupport::LogCapture capture;
        QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
        QVERIFY(capture.contains(SevError, "Could not create folder '%1'", working));
        QVERIFY(QFileInfo::exists(job.path));
        QVERIFY(!QFileInfo::exists(m_fx->runnerLog));
        // Removes the link itself and not the folder it points to. The path has to be free for the
        // real folder made next.
        QVERIFY(QFile::remove(working));
    }
    // The folder a run of the job left when the server was killed under it,
    // with what its program had saved: it is emptied, and the job runs again.
    QVERIFY(QDir().mkdir(working));
    TestSupport::writeFileOrFail(working + "/a.pdf", "saved by the killed run");
    m_fx->scenario({{"files", QJsonArray{"a.pdf"}}});
    // The same job can run a second time, because the failed run left the input and its ticket in
    // place.
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    const QString placed = m_fx->out + "/_" + job.jobId + "_a.pdf";
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList{QFileInfo(placed).fileName()});
    // The leftover had the same file name as the new output, so the content is what tells them
    // apart.
    QVERIFY(TestSupport::readFile(placed).startsWith("made by Acrobat from "));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_AcroPlugin::saveAsNoneWithPrint()
{
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", "None"}, {"Command", "Print"}, {"Printer", "Proofer"}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    TestSupport::LogCapture capture;
    // With "None" an empty result list is a success, whereas other formats fail on it.
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    QVERIFY(capture.contains(SevInfo, "File '%1' was printed", QFileInfo(job.path).fileName()));
    QVERIFY(capture.contains(SevInfo, "Script was successfully executed"));
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList());
    // The job is used up although nothing went out: printing was its whole purpose.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(m_fx->program().contains("$printer = \"Proofer\";\n"));
}

void tst_AcroPlugin::resultChecks_data()
{
    QTest::addColumn<QJsonObject>("story");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("placed");
    QTest::newRow("missing file") << QJsonObject{{"report", QJsonArray{"/nonexistent/out.pdf"}}}
                                  << "Can't find script execution result file %1" << false;
    // A folder name without files is not a result; the job fails instead of placing an empty
    // folder.
    QTest::newRow("only a folder name") << QJsonObject{{"folder", "name"}, {"report", QJsonArray{}}}
                                        << "Script returned empty file list" << false;
    // A path outside the server's temporary folder is not taken from its owner.
    QTest::newRow("foreign file") << QJsonObject{{"report", QJsonArray{"%FOREIGN%"}}}
                                  << "Can't find script execution result file %1" << false;
    // A missing "images" folder of an HTML export passes the check, and
    // fails its placement: the page does not go out without it, so that
    // the job kept for the problem jobs makes it once when run again.
    QTest::newRow("images") << QJsonObject{{"files", QJsonArray{"a.htm"}}, {"report", QJsonArray{"%OUT%/a.htm", "%OUT%/images"}}}
                            << "Failed to place job '%4' in folder '%1'" << false;
}

void tst_AcroPlugin::resultChecks()
{
    QFETCH(QJsonObject, story);
    QFETCH(QString, message);
    QFETCH(bool, placed);
    auto acrobat = plugin();
    auto f = flow({{"SaveAs", "HTML 4"}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // This file exists, but in the fixture's own folder and not in the server's temporary one. It
    // gets the same message as a missing file.
    const QString foreign = m_fx->dir.filePath("keep.pdf");
    TestSupport::writeFileOrFail(foreign, "mine");
    const QString working = m_fx->tempFolder() + "/_" + job.jobId + "_AcrobatPluginJobFolder";
    QJsonArray report;
    // The rows are built before the job exists, so its working folder and the foreign path are
    // filled in here.
    for (const QJsonValue &value : story.value("report").toArray())
        report.append(value.toString().replace("%FOREIGN%", foreign).replace("%OUT%", working));
    story.insert("report", report);
    m_fx->scenario(story);
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
    QVERIFY2(capture.contains(SevError, message), qPrintable(capture.dump()));
    QCOMPARE(TestSupport::entries(m_fx->out).size(), placed ? 1 : 0);
    QVERIFY(QFileInfo::exists(job.path)); // kept for the problem jobs
    // The refused file has to be neither moved nor changed.
    QCOMPARE(TestSupport::readFile(foreign), QByteArray("mine"));
}

void tst_AcroPlugin::missingDestinationFolder()
{
    auto acrobat = plugin();
    auto f = flow();
    // The folder is removed after the flow was made, so the connection still names a path that is
    // gone.
    QVERIFY(QDir(m_fx->out).removeRecursively());
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario({{"files", QJsonArray{"a.pdf"}}});
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
    QVERIFY(capture.contains(SevError, "Backing folder '%1' for outgoing connection does not exist", m_fx->out));
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_AcroPlugin::onlyTheFirstConnectionGetsTheOutput()
{
    auto acrobat = plugin();
    const QString second = m_fx->env.folder("second");
    PluginTest::Connection first("20", "10"), other("21", "11");
    first.type = other.type = "Move";
    // Built directly, since the fixture's flow has a single connection. The order in this list
    // decides which connection is the first.
    auto f = PluginTest::makeFlow("Acrobat", elementFields(), {{"10", m_fx->out}, {"11", second}}, {first, other});
    QVERIFY(f);
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario({{"files", QJsonArray{"a.pdf"}}});
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    QCOMPARE(TestSupport::entries(m_fx->out).size(), 1);
    QCOMPARE(TestSupport::entries(second), QStringList());
}

void tst_AcroPlugin::installedScriptMode()
{
    auto acrobat = plugin();
    // Switches to the installed-script mode. The setting is shared by the process and is put back
    // to 0 by the fixture.
    acrobat->setMacVersion(5);
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "brochure.pdf", m_fx->env.temp, f.get(), "Acrobat");
    // The fake copies the installed script's bytes to this file, because the plug-in deletes the
    // script after the run.
    const QString raw = m_fx->dir.filePath("installed.raw");
    m_fx->scenario({{"files", QJsonArray{"brochure.pdf", "extra.pdf"}}, {"raw", raw}});
    PluginTest::ProcessDouble running("Acrobat");
    TestSupport::LogCapture capture;

    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);

    // The program went as UTF-16 with byte-order mark into Acrobat's
    // JavaScripts folder, inside the function main, and is gone again.
    const QByteArray bytes = TestSupport::readFile(raw);
    // FF FE is the byte-order mark of little-endian UTF-16.
    QVERIFY(bytes.startsWith("\xff\xfe"));
    // The two bytes of the mark are skipped and the rest is counted in units of two bytes.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    // The header's variables stay outside main, where they are global; the stages go inside the
    // function.
    QVERIFY(text.contains("acrobatscriptresult.xfdf\";\nfunction main()\n{\n"));
    QVERIFY(text.endsWith(scriptText("Epilogue.js")));
    // A script left in this folder would be loaded again at Acrobat's next start.
    QVERIFY(!QFileInfo::exists(m_fx->bundle + "/Contents/MacOS/JavaScripts/AcrConfor.js"));
    QVERIFY(running.waitForEnd(10000)); // Acrobat was restarted for the run
    const QString runs = QString::fromUtf8(TestSupport::readFile(m_fx->runnerLog));
    // The script polls once a second for the menu item and executes it only when it exists, as
    // Acrobat may still be starting when it is told to activate.
    QVERIFY(runs.startsWith("tell application \"" + kAppName + ".app\"\nactivate\nrepeat while not (exists menu "
                            "item \"Dravon\")\ndelay 1\nend repeat\nexecute menu item \"Dravon\"\nend tell\n----\n"));
    // The results came from the XFDF file.
    const QStringList placed = TestSupport::entries(m_fx->out);
    QCOMPARE(placed.size(), 2);
    QVERIFY(placed.contains("_" + job.jobId + "_brochure.pdf"));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_AcroPlugin::installedScriptModeErrors_data()
{
    QTest::addColumn<QJsonObject>("story");
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<JobResult>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument");
    // In this mode the error comes from the XFDF file as bare text, and "ERROR: " is put in front
    // for the log.
    QTest::newRow("error field") << QJsonObject{{"files", QJsonArray{"a.pdf"}}, {"error", "no pages"}} << "Adobe PDF"
                                 << JobFailed << "Script execution error: ERROR: %1" << "no pages";
    // For EPS the answer of the AppleScript run decides in this mode: an empty one is a success,
    // and the text "trouble" in the next row is an error.
    QTest::newRow("eps, empty answer") << QJsonObject{{"files", QJsonArray{"a.eps"}}} << "Encapsulated PostScript"
                                       << JobFinished << "Script was successfully executed" << "";
    QTest::newRow("eps, answer") << QJsonObject{{"files", QJsonArray{"a.eps"}}, {"applescript", "trouble"}}
                                 << "Encapsulated PostScript" << JobFailed << "Script execution error: ERROR: %1"
                                 << "trouble";
    // The fake doesn't find the installed script in this bundle, so no result file is written.
    QTest::newRow("no result file") << QJsonObject{{"files", QJsonArray{"a.pdf"}}, {"bundle", "/nonexistent"}}
                                    << "Adobe PDF" << JobFailed
                                    << "Can't read the script execution result file '%1'" << "%RESULT%";
}

void tst_AcroPlugin::installedScriptModeErrors()
{
    QFETCH(QJsonObject, story);
    QFETCH(QString, saveAs);
    QFETCH(JobResult, result);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    auto acrobat = plugin();
    acrobat->setMacVersion(5);
    auto f = flow({{"SaveAs", saveAs}});
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario(story);
    if (story.contains("bundle")) { // the rules file then fails to find the program
        // scenario() puts the registered bundle in place of the one in the row, so the wrong path
        // has to be written into the finished file afterwards.
        QJsonObject broken = QJsonDocument::fromJson(TestSupport::readFile(m_fx->scenarioPath)).object();
        broken.insert("bundle", "/nonexistent");
        TestSupport::writeFileOrFail(m_fx->scenarioPath, QJsonDocument(broken).toJson());
    }
    argument.replace("%RESULT%", m_fx->tempFolder() + "/_" + job.jobId
                                     + "_AcrobatPluginJobFolder/acrobatscriptresult.xfdf");
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), result);
    // The row without an argument expects success, whose message isn't logged as an error, so only
    // its text is looked for.
    QVERIFY2(argument.isEmpty() ? capture.contains(message) : capture.contains(SevError, message, argument),
             qPrintable(capture.dump()));
    // The installed script has to be gone after a failed run as well.
    QVERIFY(!QFileInfo::exists(m_fx->bundle + "/Contents/MacOS/JavaScripts/AcrConfor.js"));
}

void tst_AcroPlugin::abortFailsTheJob()
{
    auto acrobat = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    PluginTest::ProcessDouble running("Acrobat");
    const QString started = m_fx->dir.filePath("started");
    // The fake makes the file "started" when its run begins and then waits until the given process
    // is gone. The run therefore lasts until the abort kills that process, and then still delivers
    // its output.
    m_fx->scenario({{"files", QJsonArray{"a.pdf"}}, {"started", started}, {"wait_gone", running.pid()}});
    QVERIFY(acrobat->acquirePlugin());
    std::atomic<int> result{-1};
    // The job runs in a thread of its own, because abortWork has to be called while executeJob is
    // busy.
    std::thread jobThread([&]() {
        result = acrobat->executeJob(f.get(), job.ticket.get(), job.log.get());
    });
    // Waits up to 20 seconds, 2000 times 10 ms. Aborting before the run has begun would test
    // something else.
    for (int i = 0; i < 2000 && !QFileInfo::exists(started); ++i)
        QThread::msleep(10);
    QVERIFY(QFileInfo::exists(started));
    QVERIFY(acrobat->abortWork(QString()));
    QVERIFY(running.waitForEnd(10000)); // Acrobat was killed at once
    // The thread has to be finished before the lock is given up and the result read.
    jobThread.join();
    acrobat->releasePlugin();
    // The fake delivered a.pdf after the kill, so it is the abort mark that makes the job fail.
    QCOMPARE(result.load(), int(JobFailed));
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList());
    QVERIFY(QFileInfo::exists(job.path));

    // The next job runs normally.
    PluginTest::Job next = PluginTest::makeJob(m_fx->env.input, "b.pdf", m_fx->env.temp, f.get(), "Acrobat");
    m_fx->scenario({{"files", QJsonArray{"b.pdf"}}});
    // Uses the same object again: a mark left over from the abort would fail this job too.
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), next), JobFinished);
}

void tst_AcroPlugin::notReadyFailsBeforeTheRun()
{
    auto acrobat = plugin("10.1.0");
    QVERIFY(!acrobat->isReadyForUse());
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "Acrobat");
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFailed);
    QVERIFY(!capture.contains(SevProgress, "Initializing Adobe Acrobat Professional..."));
    QVERIFY(!QFileInfo::exists(m_fx->runnerLog));
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_AcroPlugin::builtInProgramsCompile_data()
{
    QTest::addColumn<int>("macVersion");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("saveAs");
    // The built-in save formats. "Use script" is left out, since its program depends on the user's
    // file.
    const QStringList formats{"Adobe PDF", "Encapsulated PostScript", "PostScript", "JPEG", "JPEG2000", "TIFF", "PNG",
                              "Rich Text", "Microsoft Word", "XML", "HTML 3", "HTML 4", "Text (plain)",
                              "Text (accessible)", "Split", "None"};
    // 0 selects the do-script mode and 5 the installed-script mode. With 16 formats and one merge
    // row each, this makes 34 programs.
    for (int version : {0, 5}) {
        const QString mode = version == 5 ? QStringLiteral("installed, ") : QStringLiteral("do script, ");
        for (const QString &format : formats)
            QTest::newRow(qPrintable(mode + format)) << version << "Automatic" << "None" << format;
        QTest::newRow(qPrintable(mode + "merge and print")) << version << "Merge" << "Print" << "Adobe PDF";
    }
}

void tst_AcroPlugin::builtInProgramsCompile()
{
    QFETCH(int, macVersion);
    QFETCH(QString, open);
    QFETCH(QString, command);
    QFETCH(QString, saveAs);
    auto acrobat = plugin();
    acrobat->setMacVersion(macVersion);
    auto f = flow({{"Open", open}, {"Command", command}, {"SaveAs", saveAs}, {"Printer", "Proofer"}});
    const bool merge = open == "Merge";
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, merge ? "set" : "a.pdf", m_fx->env.temp, f.get(),
                                              "Acrobat", merge ? QByteArray() : QByteArray("pdf"));
    if (merge) {
        QDir().mkpath(job.path);
        TestSupport::writeFileOrFail(job.path + "/p1.pdf", "1");
        TestSupport::writeFileOrFail(job.path + "/p2.pdf", "2");
    }
    // Two outputs are offered, because the EPS format looks for EPS files and a PDF alone would
    // leave it without a result.
    m_fx->scenario({{"files", QJsonArray{"a.pdf", "a.eps"}}});
    QCOMPARE(AcrobatTest::runJob(*acrobat, f.get(), job), JobFinished);
    // The program Acrobat got is valid JavaScript: compiled, not run.
    QJSEngine engine;
    // The program is wrapped in a function expression, so it is parsed but Acrobat's own objects
    // are not needed. The line feeds keep a comment on the program's last line from swallowing the
    // closing bracket.
    const QJSValue compiled = engine.evaluate("(function () {\n" + m_fx->program() + "\n})");
    QVERIFY2(!compiled.isError(), qPrintable(compiled.toString() + "\n" + m_fx->program()));
    // A program that closed the wrapper early could parse and still give something else; the value
    // has to be the function itself.
    QVERIFY(compiled.isCallable());
}

QTEST_MAIN(tst_AcroPlugin)
#include "tst_acroplugin.moc"
