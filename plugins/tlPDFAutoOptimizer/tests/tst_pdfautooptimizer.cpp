/*
 * Runs the plug-in against fake applications: a fixture registers an Acrobat bundle, a scripted
 * runner takes the programs and answers from a JSON scenario, and the tests read back the log, the
 * program text and the output folder. A new fixture is built before each test and dropped after
 * it, once the temp folder has proved empty and the named lock free, so a leak of either fails the
 * test that caused it. Tests get their plug-in from plugin(), which ends by setting an empty
 * scenario, so a test's own scenario has to be set after that call. Most jobs go through
 * AcrobatTest::runJob; the abort test takes the lock itself and runs executeJob on a second
 * thread.
 */
#include "../../dvAcrobat/acrobatplatform.h"
#include "../acrobathelpermac.h"
#include "../pdfautooptimizerplugin.h"
#include "../../dvAcrobat/tests/acrobattestsupport.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/namedlock.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::EnvGuard;

namespace {

// Place of the optimizer inside the application bundle. An empty folder at this path is enough for
// the plug-in to count as ready.
const QString kPlugIn = QStringLiteral("/Contents/Plug-ins/callas software/pdfAutoOptimizer.acroPlugin");

// Skips the two bytes of the byte order mark and counts the rest in 16-bit units: 10 bytes give
// (10 - 2) / 2 = 4 characters. The caller checks the mark first, so at least two bytes are there.
QString fromUtf16File(const QByteArray &bytes)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

} // namespace

// Qt Test pairs a slot ending in _data with the test of the same name and runs init and cleanup
// around every data row, so rows share nothing through m_fx.
class tst_PdfAutoOptimizer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readiness_data();
    void readiness();
    void identityAndResources();
    void optimizerSettings();
    void listsFromPdfAutoOptimizer();
    void listRequestWhileAJobHoldsTheLock();
    void lockSharedWithAcrobat();
    void lockTakenOnceByTwoThreads();
    void javaScriptPrefs_data();
    void javaScriptPrefs();
    void optimizedJob();
    void programValuesEscaped();
    void jobFailures_data();
    void jobFailures();
    void leftoverJobFolder();
    void abortedJob();
    void installedScriptMode();
    void resultFileReading();

private:
    std::unique_ptr<PDFAutoOptimizerPlugin> plugin(const QString &version = QStringLiteral("9.4.0"),
                                                   bool optimizer = true);
    std::unique_ptr<Flow> flow(const QString &fields = QString()) const;

    std::unique_ptr<AcrobatTest::Fixture> m_fx;
    // File in which quit requests to the application are noted. It does not exist until the first
    // one, which is how a test proves that none was made.
    QString m_quits;
};

void tst_PdfAutoOptimizer::init()
{
    m_fx = std::make_unique<AcrobatTest::Fixture>("PDFAO_FAKE_SCENARIO");
    m_quits = m_fx->dir.filePath("quits");
    m_fx->extra.insert("quits", m_quits);
    // The helper keeps its home folder in static state. Pointing it into the fixture keeps
    // settings and preferences away from the real user's home; cleanup sets it back.
    AcrobatHelperMac::setHomeFolder(m_fx->dir.filePath("home"));
}

void tst_PdfAutoOptimizer::cleanup()
{
    // Checked after failed and aborted jobs as well: whatever a job put in the temp folder must be
    // gone, and its lock released, before the fixture is destroyed.
    QCOMPARE(TestSupport::entries(AppPaths::tempFolder()), QStringList());
    QVERIFY(!NamedLock::instance()->isAcquired(PDFAutoOptimizerPlugin::ACROBAT_LOCK));
    AcrobatHelperMac::setHomeFolder(QString());
    m_fx.reset();
}

// Builds an installed set-up and a plug-in that has seen it. The bundle and the optimizer folder
// must exist before the constructor runs, because readiness depends on them. With `optimizer`
// false only the application is registered.
std::unique_ptr<PDFAutoOptimizerPlugin> tst_PdfAutoOptimizer::plugin(const QString &version, bool optimizer)
{
    m_fx->registerAcrobat("Adobe Acrobat Pro", version);
    if (optimizer)
        QDir().mkpath(m_fx->bundle + kPlugIn);
    auto result = std::make_unique<PDFAutoOptimizerPlugin>();
    result->initPlugin(FileManager::instance());
    m_fx->scenario({});
    return result;
}

// An element with usable settings, or with exactly the given fields. The argument replaces all
// three defaults and is not merged with them, so a test that changes one setting spells out the
// others too.
std::unique_ptr<Flow> tst_PdfAutoOptimizer::flow(const QString &fields) const
{
    return m_fx->flow("pdfAutoOptimizer",
                      fields.isEmpty() ? QStringLiteral("<OptimizerSetting>Web</OptimizerSetting>"
                                                        "<ColorSpace>DeviceCMYK</ColorSpace>"
                                                        "<OptimizationMethod>Extended Fast</OptimizationMethod>")
                                       : fields);
}

void tst_PdfAutoOptimizer::readiness_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("optimizer");
    QTest::addColumn<bool>("ready");
    QTest::newRow("installed") << true << true << true;
    QTest::newRow("no optimizer") << true << false << false;
    // Without a registered application the test does not read the "optimizer" column; it is filled
    // only because each row needs every column.
    QTest::newRow("no Acrobat") << false << false << false;
}

void tst_PdfAutoOptimizer::readiness()
{
    QFETCH(bool, registered);
    QFETCH(bool, optimizer);
    QFETCH(bool, ready);
    if (registered) {
        auto p = plugin("8.1.2", optimizer);
        QCOMPARE(p->isReadyForUse(), ready);
        QCOMPARE(AcrobatHelperMac::getAppleAppName(), QStringLiteral("Adobe Acrobat Pro.app"));
        // Only the major number is kept, and the settings folder adds ".0" to it: 8.1.2 gives "8"
        // and then "8.0", not "8.1".
        QCOMPARE(AcrobatHelperMac::getAcrobatVersionStr(), QStringLiteral("8"));
        QCOMPARE(AcrobatHelperMac::getPDFAOSettingsPath(),
                 m_fx->dir.filePath("home") + "/Library/Acrobat User Data/8.0/PDF Optimizer");
    } else {
        // Built directly, since plugin() would register an application. A list request to a
        // plug-in that is not ready must give an empty list without starting the runner, hence the
        // check for a missing log.
        PDFAutoOptimizerPlugin p;
        QCOMPARE(p.isReadyForUse(), ready);
        QCOMPARE(AcrobatHelperMac::getAppleAppPath(), QString());
        QCOMPARE(AcrobatHelperMac::getAcrobatVersionStr(), QString());
        QCOMPARE(p.getData("ColorSpace", nullptr, QString()), QStringList());
        QVERIFY(!QFileInfo::exists(m_fx->runnerLog));
    }
}

void tst_PdfAutoOptimizer::identityAndResources()
{
    auto p = plugin();
    QCOMPARE(p->getName(), QStringLiteral("pdfAutoOptimizer"));
    QCOMPARE(p->getShortName(), QStringLiteral("pdfAutoOptimizer"));
    QCOMPARE(p->getFullName(), QStringLiteral("callas pdfAutoOptimizer"));
    QCOMPARE(int(p->getTaskCategory()), 2);
    QString defaults, injected;
    QVERIFY(p->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("pdfAutoOptimizer_2r0_Default"));
    QVERIFY(injected.contains("Base=\"Move\""));
    // Each name is a script the plug-in loads by name at run time, so a resource dropped from the
    // build would otherwise show only when a job or a list request needs it.
    for (const char *name : {"scr_prologue.js", "scr_main.js", "scr_epilogueMac.js", "scr_epilogueLeo.js",
                             "scr_getLibrary.js", "scr_acrobatRunJS.scpt", "scr_acrobatRunJSLeo.scpt",
                             "scr_acrobatQuit.scpt"})
        QVERIFY(!loadScriptFromResource(name).isEmpty());
    // QFAIL leaves the test if the load returns normally. The exception keeps the message with its
    // %1 apart from the argument, so the two are compared separately and not as one finished
    // sentence.
    try {
        loadScriptFromResource("scr_missing.js");
        QFAIL("no exception");
    } catch (const AOException &e) {
        QVERIFY(e.m_report);
        QCOMPARE(e.m_message, QStringLiteral("Error while reading script %1"));
        QCOMPARE(e.m_argument, QStringLiteral("scr_missing.js"));
    }
}

void tst_PdfAutoOptimizer::optimizerSettings()
{
    auto p = plugin();
    // The runner would answer "FromAcrobat", a name no file here has, so each result shows whether
    // the folder or the application supplied it.
    m_fx->scenario({{"settings", QJsonArray{"FromAcrobat"}}});
    const QString folder = m_fx->dir.filePath("home") + "/Library/Acrobat User Data/9.0/PDF Optimizer";
    QVERIFY(QDir().mkpath(folder));
    // A folder that exists but is empty still counts as an answer: "Standard" alone, with no
    // question to the application.
    QCOMPARE(p->getData("OptimizerSetting", nullptr, QString()), QStringList{"Standard"});
    for (const char *name : {"Web.optimize", "Print.optimize", "notes.txt"})
        TestSupport::writeFileOrFail(folder + "/" + name, "x");
    // A directory with the right suffix must not be listed as a setting. Together with notes.txt
    // it leaves two names, which come sorted after "Standard" although Web was written before
    // Print.
    QVERIFY(QDir().mkpath(folder + "/Folder.optimize"));
    QCOMPARE(p->getData("OptimizerSetting", nullptr, QString()), QStringList({"Standard", "Print", "Web"}));
    QVERIFY(!QFileInfo::exists(m_fx->runnerLog)); // Acrobat was not asked
    // Without the folder pdfAutoOptimizer is asked.
    QVERIFY(QDir(m_fx->dir.filePath("home")).removeRecursively());
    QCOMPARE(p->getData("OptimizerSetting", nullptr, QString()), QStringList{"FromAcrobat"});
}

void tst_PdfAutoOptimizer::listsFromPdfAutoOptimizer()
{
    auto p = plugin();
    m_fx->scenario({{"colorspaces", QJsonArray{"DeviceGray", "DeviceCMYK", ""}}, {"settings", QJsonArray{"ERROR: no list"}}});
    TestSupport::LogCapture capture;
    // The empty last name has to survive. Joined with the separator the list reads
    // "DeviceGray/::/DeviceCMYK/::/", and splitting that must keep the empty part to give three
    // entries again.
    QCOMPARE(p->getData("ColorSpace", nullptr, QString()), QStringList({"DeviceGray", "DeviceCMYK", ""}));
    QVERIFY(m_fx->program().contains("result = pdfAutoOptimizer.getColorSpaceList().join(\"/::/\");"));
    QVERIFY(m_fx->program().endsWith("\nmain();\n"));
    // There is no settings folder here, so the application is asked. An answer that begins with
    // "ERROR:" is handed on as a list entry, whereas the same prefix makes a job fail.
    QCOMPARE(p->getData("OptimizerSetting", nullptr, QString()), QStringList{"ERROR: no list"});
    QCOMPARE(p->getData("Other", nullptr, QString()), QStringList());
    // A failed run is logged and gives nothing.
    AppleScriptHelper::setProgram(m_fx->dir.filePath("missing-runner"));
    auto f = flow();
    // The job is never run; it is made for its log, since the requests above pass none and the
    // failure has to be recorded somewhere.
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer");
    QCOMPARE(p->getData("ColorSpace", job.log.get(), QString()), QStringList());
    // The runner's own words go with it.
    QVERIFY2(capture.contains(SevError, "Can't execute the AppleScript: %1", "Can't start 'osascript'"),
             qPrintable(capture.dump()));
}

void tst_PdfAutoOptimizer::listRequestWhileAJobHoldsTheLock()
{
    auto p = plugin();
    m_fx->scenario({{"colorspaces", QJsonArray{"DeviceGray"}}});
    // Taking the named lock directly plays the part of a running job. The request must come back
    // at once with an empty list: if it waited, this test would hang, because the lock is released
    // only after it returns.
    QVERIFY(NamedLock::instance()->acquire("AcrobatLock"));
    QCOMPARE(p->getData("ColorSpace", nullptr, QString()), QStringList());
    QVERIFY(!QFileInfo::exists(m_fx->runnerLog)); // Acrobat was left to the job
    NamedLock::instance()->release("AcrobatLock");
    QCOMPARE(p->getData("ColorSpace", nullptr, QString()), QStringList{"DeviceGray"});
}

void tst_PdfAutoOptimizer::lockSharedWithAcrobat()
{
    auto p = plugin();
    // Tried in both directions: while another holder has the lock the plug-in cannot be acquired,
    // and while the plug-in is acquired nobody else gets the lock. The name is written out so that
    // a changed constant fails here.
    QVERIFY(NamedLock::instance()->acquire("AcrobatLock")); // an Acrobat job
    QVERIFY(!p->acquirePlugin());
    NamedLock::instance()->release("AcrobatLock");
    QVERIFY(p->acquirePlugin());
    QVERIFY(!NamedLock::instance()->acquire("AcrobatLock"));
    p->releasePlugin();
}

void tst_PdfAutoOptimizer::lockTakenOnceByTwoThreads()
{
    auto p = plugin();
    // The same object is given for both sides, as one plug-in object serves every element and may
    // be asked for by two threads at once.
    QCOMPARE(AcrobatTest::lockRaceFaults(p.get(), p.get()), 0);
}

void tst_PdfAutoOptimizer::javaScriptPrefs_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QByteArray>("prefs");
    QTest::addColumn<bool>("changed");
    // Only the array form is rewritten, [0, false] becoming [0, true]. The next row holds the bare
    // value false, which is another shape and must be left as it is.
    QTest::newRow("array") << "8.1" << "Acrobat.Pro_x86_8.0" << QByteArray(R"({"EnableJS": [0, false]})") << true;
    QTest::newRow("plain false") << "9.0" << "Acrobat.Pro_x86_9.0"
                                 << QByteArray(R"({"EnableJS": false, "EnableMenuItems": true})") << false;
    // Acrobat 7 has no store of its own here: its preferences stay.
    QTest::newRow("seven") << "7.0" << "Acrobat.Pro7.0" << QByteArray(R"({"EnableJS": [0, false]})") << false;
}

void tst_PdfAutoOptimizer::javaScriptPrefs()
{
    QFETCH(QString, version);
    QFETCH(QString, store);
    QFETCH(QByteArray, prefs);
    QFETCH(bool, changed);
    auto p = plugin(version);
    const QString path = AcrobatShared::prefsPath(store);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Kept as raw text so that the unchanged rows can be compared byte for byte; even writing the
    // same values back in another layout would fail them.
    const QByteArray before = "{\"JSPrefs\": " + prefs + "}";
    TestSupport::writeFileOrFail(path, before);
    AcrobatHelperMac::enableJavaScriptInAcrobat();
    if (changed) {
        // The rewritten file is parsed before comparing, because its spacing and key order may
        // differ from the text written above.
        QCOMPARE(QJsonDocument::fromJson(TestSupport::readFile(path)).object().value("JSPrefs").toObject()
                     .value("EnableJS").toArray(),
                 QJsonArray({0, true}));
        // Acrobat was asked to quit through System Events first.
        QCOMPARE(TestSupport::readOrMissing(m_quits), QByteArray("quit\n"));
        QVERIFY(QString::fromUtf8(TestSupport::readFile(m_fx->runnerLog))
                    .contains("tell application \"Adobe Acrobat Pro.app\" to quit"));
    } else {
        QCOMPARE(TestSupport::readFile(path), before);
        // With nothing to change, the application must not be asked to quit, so the user's session
        // is left alone.
        QVERIFY(!QFileInfo::exists(m_quits));
    }
}

void tst_PdfAutoOptimizer::optimizedJob()
{
    auto p = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "brochure.pdf", m_fx->env.temp, f.get(),
                                              "pdfAutoOptimizer", "%PDF original");
    TestSupport::LogCapture capture;
    // The full path of a good job: working copy, program, result, placement. The checks below
    // follow it from the far end, first the placed file and its ticket, then the log, then the
    // program itself.
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFinished);
    const QString name = QFileInfo(job.path).fileName();
    const QString placed = m_fx->out + "/" + name;
    QCOMPARE(TestSupport::readFile(placed), QByteArray("%PDF original"));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    // The result carries the job's own ticket on and is not a child of it, and the input file is
    // gone: the job is moved along the connection, not copied.
    QVERIFY(ticket && !ticket->isChildJob());
    const QList<OccurrenceFullInfo> history = ticket->getOccurenceList("Processed");
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().Module, QStringLiteral("pdfAutoOptimizer"));
    QCOMPARE(history.first().OutElement, QStringLiteral("Folder 10"));
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(capture.contains(SevInfo, "File '%1' optimized", name));
    // The whole list is compared, so an extra, missing or reordered progress message fails.
    QCOMPARE(capture.operations(SevProgress),
             QStringList({"Initializing callas pdfAutoOptimizer...", "Generating optimization script"}));
    const QString temp = m_fx->tempFolder();
    const QString text = m_fx->program();
    // Input and output have the same file name and differ only by folder: the working copy lies in
    // the temp folder, the output in a subfolder named after the job id. Neither is the file in
    // the input folder.
    QVERIFY(text.contains("$infile = \"" + temp + "/" + name + "\";\n"));
    QVERIFY(text.contains("$outfile = \"" + temp + "/_" + job.jobId + "_PDFAutoOptimizerPluginJobFolder/" + name + "\";\n"));
    QVERIFY(text.contains("$colorSpace = \"DeviceCMYK\";\n"));
    QVERIFY(text.contains("$optimizerSetting = \"Web\";\n"));
    QVERIFY(text.contains("$optimizationMethod = \"Extended Fast\";\n"));
    // The order matters: the values are defined first, the main script uses them, and the epilogue
    // comes last.
    QVERIFY(text.endsWith(loadScriptFromResource("scr_main.js") + loadScriptFromResource("scr_epilogueMac.js")));
    const QString runs = QString::fromUtf8(TestSupport::readFile(m_fx->runnerLog));
    QVERIFY(runs.startsWith("tell application \"Adobe Acrobat Pro.app\"\nactivate\ndo script \""));
}

void tst_PdfAutoOptimizer::programValuesEscaped()
{
    auto p = plugin();
    auto f = flow("<OptimizerSetting>My \"best\" \\ setting</OptimizerSetting><ColorSpace>unchanged</ColorSpace>"
                  "<OptimizationMethod>Other</OptimizationMethod>");
    // A comma in the file name is no failure: it is replaced, a warning names the original path,
    // and the job still finishes.
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a,b.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer");
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFinished);
    QVERIFY(m_fx->program().contains("$optimizerSetting = \"My \\\"best\\\" \\\\ setting\";\n"));
    QVERIFY(m_fx->program().contains("$colorSpace = \"unchanged\";\n"));
    QVERIFY(capture.contains(SevWarning, "Replacing commas in file name '%1' with underscores", job.path));
}

void tst_PdfAutoOptimizer::jobFailures_data()
{
    QTest::addColumn<QJsonObject>("story");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument");
    // The scenario gives the bare text and the expected argument has "ERROR: " in front of it, the
    // prefix by which a job recognises a failed script.
    QTest::newRow("error") << QJsonObject{{"error", "Invalid optimizer setting 'Web'"}} << false
                           << "Script execution error: %1" << "ERROR: Invalid optimizer setting 'Web'";
    QTest::newRow("unexpected") << QJsonObject{{"result", "/elsewhere.pdf"}} << false
                                << "Script returned unexpected result" << "";
    // The job's path is not known when the rows are built, so %INPUT% marks its place and the test
    // fills it in.
    QTest::newRow("folder") << QJsonObject{} << true << "Acrobat doesn't expect folder '%1'" << "%INPUT%";
}

void tst_PdfAutoOptimizer::jobFailures()
{
    QFETCH(QJsonObject, story);
    QFETCH(bool, folder);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    auto p = plugin();
    m_fx->scenario(story);
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, folder ? "set" : "a.pdf", m_fx->env.temp, f.get(),
                                              "pdfAutoOptimizer", folder ? QByteArray() : QByteArray("pdf"));
    // For the folder row the job's path is turned into a directory after the ticket is made, so
    // the plug-in meets a folder where it expects a file.
    if (folder)
        QDir().mkpath(job.path);
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFailed);
    QVERIFY2(capture.contains(SevError, message, argument.replace("%INPUT%", job.path)), qPrintable(capture.dump()));
    // A failed job must leave its input where it was and put nothing in the output folder, so that
    // it can be run again.
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList());
}

void tst_PdfAutoOptimizer::leftoverJobFolder()
{
    auto p = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer",
                                              "%PDF original");
    // The folder's name follows from the job id alone, which is what lets the test put something
    // in its place beforehand, and what makes a second run of the same job meet the leftovers of
    // the first.
    const QString folder = m_fx->tempFolder() + "/_" + job.jobId + "_PDFAutoOptimizerPluginJobFolder";
    // A link someone put in the job folder's place is not used.
    QVERIFY(QFile::link(m_fx->dir.path(), folder));
    {
        TestSupport::LogCapture capture;
        QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFailed);
        QVERIFY(capture.contains(SevError, "Can't create folder '%1'", folder));
        // Removes the link itself, not the directory it points to. The capture ends with this
        // block, so the second run is not recorded in it.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QFileInfo::exists(job.path));
    }
    // The folder a run of the job left when the server was killed under it,
    // with the output it had: it is emptied, and the job runs again.
    QVERIFY(QDir().mkdir(folder));
    // The old output has the very name the new one will get. If the folder were not emptied, this
    // text could be taken for the result; the comparison with the original bytes below rules that
    // out.
    TestSupport::writeFileOrFail(folder + "/" + QFileInfo(job.path).fileName(), "saved by the killed run");
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFinished);
    const QString placed = m_fx->out + "/" + QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_fx->out), QStringList{QFileInfo(placed).fileName()});
    QCOMPARE(TestSupport::readFile(placed), QByteArray("%PDF original"));
    QVERIFY(!QFileInfo::exists(job.path));
}

void tst_PdfAutoOptimizer::abortedJob()
{
    auto p = plugin();
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer");
    PluginTest::ProcessDouble running("Acrobat");
    QVERIFY(p->abortWork(QString())); // before the job: cleared when it starts
    QVERIFY(running.waitForEnd(10000));
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFinished);

    // Aborted while Acrobat runs the program: the output is not handed on.
    PluginTest::Job second = PluginTest::makeJob(m_fx->env.input, "b.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer");
    PluginTest::ProcessDouble acrobat("Acrobat");
    const QString started = m_fx->dir.filePath("started");
    // The fake run creates the "started" file and then waits until the given process is gone. The
    // abort therefore lands in the middle of a run by design and not by lucky timing.
    QJsonObject story{{"started", started}, {"wait_gone", acrobat.pid()}};
    m_fx->scenario(story);
    // runJob is not used here because the abort has to come from this thread while the job is
    // running, so the lock is taken and released by hand around executeJob.
    QVERIFY(p->acquirePlugin());
    std::atomic<int> result{-1};
    // The thread only stores its result, and the checks stay on the test's own thread. The -1
    // stands for no result yet.
    std::thread jobThread([&]() { result = p->executeJob(f.get(), second.ticket.get(), second.log.get()); });
    // Waits at most 2000 × 10 ms = 20 seconds for the run to begin, so a job that fails early
    // cannot hang the test.
    for (int i = 0; i < 2000 && !QFileInfo::exists(started); ++i)
        QThread::msleep(10);
    QVERIFY(QFileInfo::exists(started));
    QVERIFY(p->abortWork(QString()));
    QVERIFY(acrobat.waitForEnd(10000));
    jobThread.join();
    p->releasePlugin();
    QCOMPARE(result.load(), int(JobFailed));
    QVERIFY(capture.contains(SevWarning, "Job was aborted"));
    // The program itself ran to its end and is logged as such; the abort still turns the job into
    // a failure, with the output dropped and the input kept.
    QVERIFY(capture.contains(SevInfo, "File '%1' optimized", QFileInfo(second.path).fileName()));
    QCOMPARE(TestSupport::entries(m_fx->out).size(), 1); // the first job's
    QVERIFY(QFileInfo::exists(second.path));
}

void tst_PdfAutoOptimizer::installedScriptMode()
{
    auto p = plugin();
    p->setMacVersion(5);
    // The fake run saves the installed script's bytes here, since the plug-in deletes the script
    // from the bundle before the job ends and the test could not read it afterwards.
    const QString raw = m_fx->dir.filePath("installed.raw");
    m_fx->scenario({{"raw", raw}});
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_fx->env.input, "a.pdf", m_fx->env.temp, f.get(), "pdfAutoOptimizer");
    PluginTest::ProcessDouble running("Acrobat");
    TestSupport::LogCapture capture;
    QCOMPARE(AcrobatTest::runJob(*p, f.get(), job), JobFinished);
    QVERIFY(running.waitForEnd(10000)); // restarted for the run
    const QByteArray bytes = TestSupport::readFile(raw);
    // The installed script is UTF-16 with the low byte first, announced by the mark FF FE. This
    // check also makes sure there are two bytes to skip.
    QVERIFY(bytes.startsWith("\xff\xfe"));
    const QString text = fromUtf16File(bytes);
    // In this mode the answer comes back through a file. It lies in the job folder, so it goes
    // when that folder is removed.
    const QString result = m_fx->tempFolder() + "/_" + job.jobId
        + "_PDFAutoOptimizerPluginJobFolder/acrobatscriptresult.xfdf";
    QVERIFY(text.contains("exportAsXFDF({cPath: \"" + result + "\"});"));
    QVERIFY(text.contains("app.addMenuItem({cName: \"TellanPDFAO\""));
    QVERIFY(!QFileInfo::exists(m_fx->bundle + "/Contents/MacOS/JavaScripts/tamselPDFAO.js"));
    QVERIFY(QFileInfo::exists(m_fx->out + "/" + QFileInfo(job.path).fileName()));
    const QString runs = QString::fromUtf8(TestSupport::readFile(m_fx->runnerLog));
    // The menu item exists only once the restarted application has loaded the installed script, so
    // the runner polls for it every half second before choosing it.
    QVERIFY(runs.contains("repeat while not (exists menu item \"TellanPDFAO\")\ndelay 0.5\nend repeat\n"
                          "execute menu item \"TellanPDFAO\""));

    // A list request in this mode gets its answer through a result file too.
    m_fx->scenario({{"colorspaces", QJsonArray{"DeviceRGB"}}});
    QCOMPARE(p->getData("ColorSpace", nullptr, QString()), QStringList{"DeviceRGB"});
}

void tst_PdfAutoOptimizer::resultFileReading()
{
    const QString path = m_fx->dir.filePath("r.xfdf");
    // parseXFDF returns an empty string both for a missing file and for a field without a value;
    // in neither case is `found` raised.
    bool found = false;
    QCOMPARE(AcrobatHelperMac::parseXFDF(path, &found), QString());
    QVERIFY(!found);
    TestSupport::writeFileOrFail(path, "<xfdf><fields><field name=\"Output\"/></fields></xfdf>");
    QCOMPARE(AcrobatHelperMac::parseXFDF(path, &found), QString());
    QVERIFY(!found);
    // The field's name plays no part: "Any" is read just as well as the "Output" used above.
    TestSupport::writeFileOrFail(path, "<xfdf><fields><field name=\"Any\"><value>/out.pdf</value></field>"
                                       "</fields></xfdf>");
    QCOMPARE(AcrobatHelperMac::parseXFDF(path, &found), QStringLiteral("/out.pdf"));
    QVERIFY(found);
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// .moc file has to be included after it.
QTEST_MAIN(tst_PdfAutoOptimizer)
#include "tst_pdfautooptimizer.moc"
