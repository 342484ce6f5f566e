/*
 * Runs DistillerPlugin with fake applications and a fake script runner and reads back what it did.
 * Before each test function or data row, init() makes the folders, points environment variables at
 * them and sets the runner. A test then registers Distiller and writes its settings files ahead of
 * constructing the plug-in, because the application and the first settings list are taken at
 * construction. Jobs go through flow(), makeJob() and executeJob(); results are read from the
 * connection folders, the captured log and the calls file, which holds one passed path per line. A
 * "%%FakeDistiller:" line in the job's content tells the fake how to misbehave.
 */
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "plugins/dvDistiller/distillerplugin.h"
#include "plugins/dvInDesign/tests/adobeplugintest.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::EnvGuard;

namespace {

// registerDistiller() registers the fake application under this identifier; a plug-in constructed
// before that has happened reports that it is not ready.
const QString kBundleId = QStringLiteral("com.adobe.distiller");

} // namespace

// Qt Test calls the private slots by itself, with init() and cleanup() around every test function
// and every row of a "_data" slot. Only m_dir lives as long as the object, so whatever is written
// there has to be removed by hand between runs.
class tst_Distiller : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readyOnlyWithDistiller();
    void loadsThroughTheLoader();
    void settingsListSortedWithoutCase();
    void olderDistillerUsesTheLegacyFolder();
    void distill_data();
    void distill();
    void settingsPassed_data();
    void settingsPassed();
    void settingsRefused_data();
    void settingsRefused();
    void pathsAreEscaped();
    void lineBreakRefusesTheJob();
    void exportAndImport();
    void refreshOnlyAtItsPoints();
    void listReadWhileRefreshed();
    void stoppedRunPlacesNothing_data();
    void stoppedRunPlacesNothing();

private:
    // The bundle name decides which settings folders the plug-in uses, so tests of the older
    // layout pass a name with a version in it.
    QString registerDistiller(const QString &bundleName = QStringLiteral("Acrobat Distiller"));
    std::unique_ptr<Flow> flow(DistillerPlugin &plugin, const QString &jobOption);
    // Empty as long as the fake has not been asked to distill, so a test can compare with an empty
    // string to prove that a job was refused before any command went out.
    QString calls() const
    {
        return QFileInfo::exists(m_callsFile) ? QString::fromUtf8(TestSupport::readFile(m_callsFile))
                                              : QString();
    }
    // The content is the same for every settings file; exportAndImport() relies on it to tell an
    // untouched file from one overwritten with "carried".
    static void addSettings(const QString &folder, const QString &name)
    {
        QDir().mkpath(folder);
        TestSupport::writeFileOrFail(folder + "/" + name, "<< /settings >>");
    }

    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<PluginTest::FakeApplications> m_apps;
    // Each guard holds one environment variable for the length of a test. The plug-in and the
    // runner read them, so they have to be in place before either is used.
    std::unique_ptr<EnvGuard> m_rules, m_log, m_calls, m_dataHome;
    QTemporaryDir m_dir;
    QString m_success, m_warning, m_error, m_logs;
    QString m_runnerLog, m_callsFile;
    // Settings folders: the machine's and the user's in the newer layout, and the single one an
    // older Distiller uses.
    QString m_local, m_user, m_legacy;
};

void tst_Distiller::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_apps = std::make_unique<PluginTest::FakeApplications>();
    m_success = m_env->folder("success");
    m_warning = m_env->folder("warning");
    m_error = m_env->folder("error");
    m_logs = m_env->folder("logs");
    m_runnerLog = m_dir.filePath("runner.log");
    m_callsFile = m_dir.filePath("calls");
    // m_dir outlives the single test, so without these removals calls() would still return the
    // paths of the previous row and a refused job would look distilled.
    QFile::remove(m_runnerLog);
    QFile::remove(m_callsFile);
    const QString home = m_env->folder("datahome");
    // The user's settings folder is found below this variable, hence m_user is built from the same
    // `home`. Setting it after a plug-in is constructed would leave that plug-in with a list read
    // from elsewhere.
    m_dataHome = std::make_unique<EnvGuard>("XDG_DATA_HOME", QFile::encodeName(home));
    m_rules = std::make_unique<EnvGuard>(
        "FAKE_OSASCRIPT_RULES", QFile::encodeName(TestSupport::dataFile("distiller_rules.py")));
    m_log = std::make_unique<EnvGuard>("FAKE_OSASCRIPT_LOG", QFile::encodeName(m_runnerLog));
    m_calls = std::make_unique<EnvGuard>("FAKE_DISTILLER_CALLS", QFile::encodeName(m_callsFile));
    AppleScriptHelper::setProgram(QStringLiteral(FAKE_OSASCRIPT));
    // The machine's folders are the fake applications' XDG folder, the
    // user's the data home.
    m_local = m_apps->root() + "/xdg/Adobe/Adobe PDF/Settings";
    m_legacy = m_apps->root() + "/xdg/Adobe PDF/Settings";
    m_user = home + "/Adobe/Adobe PDF/Settings";
    // The two newer folders exist even when a test adds no settings; the legacy folder is made by
    // addSettings() only when a test needs it.
    QDir().mkpath(m_local);
    QDir().mkpath(m_user);
}

// Undoes init() in the reverse order: the runner and the variables that name folders go first, the
// environment owning those folders last.
void tst_Distiller::cleanup()
{
    // The runner was set through a static call, not on an object of this test, so it would
    // otherwise stay in force after the test.
    AppleScriptHelper::setProgram(QString());
    m_calls.reset();
    m_log.reset();
    m_rules.reset();
    m_dataHome.reset();
    m_apps.reset();
    m_env.reset();
}

QString tst_Distiller::registerDistiller(const QString &bundleName)
{
    // Everything but the bundle name is the same for each registration. A difference in behaviour
    // between "Acrobat Distiller" and "Acrobat Distiller 6.0" therefore comes from the name alone.
    return m_apps->registerApplication(kBundleId, bundleName, "8.0", "Distiller");
}

// Builds a flow with one Distiller element and four outgoing connections, one for each outcome and
// one for logs. Every outcome ends in a folder of its own, so a test can tell how a job was judged
// by where its files arrive.
std::unique_ptr<Flow> tst_Distiller::flow(DistillerPlugin &plugin, const QString &jobOption)
{
    Connection success("20", "10");
    Connection warning("21", "11");
    // Success has to be switched off explicitly here and on the error connection; otherwise these
    // would take successful PDFs too and the folders would no longer tell the outcomes apart.
    warning.success = "No";
    warning.warning = "Yes";
    Connection error("22", "12");
    error.success = "No";
    error.error = "Yes";
    Connection log("23", "13");
    log.trafficType = "Log";
    log.warning = "Yes";
    log.error = "Yes";
    // The second number of each Connection is the key of its target folder in this list:
    // connection "21" leads to "11", which is m_warning.
    auto result = PluginTest::makeFlow(
        plugin.getName(), AdobePluginTest::elementFields(plugin, {{"JobOption", jobOption}}),
        {{"10", m_success}, {"11", m_warning}, {"12", m_error}, {"13", m_logs}},
        {success, warning, error, log});
    // QVERIFY can't be used here: on failure it returns without a value, which a function
    // returning a pointer does not allow.
    if (!result)
        qFatal("flow does not parse");
    return result;
}

void tst_Distiller::readyOnlyWithDistiller()
{
    // This object is built and asked before the registration, the next one after it, so the pair
    // shows that readiness depends on the application being found.
    DistillerPlugin missing;
    QVERIFY(!missing.isReadyForUse());
    registerDistiller();
    DistillerPlugin found;
    QVERIFY(found.isReadyForUse());
    QCOMPARE(found.getName(), QStringLiteral("Distiller"));
    QCOMPARE(found.getShortName(), QStringLiteral("Acrobat Distiller"));
    QCOMPARE(found.getFullName(), QStringLiteral("Adobe Acrobat Distiller"));
    QCOMPARE(found.getTaskCategory(), TaskCategoryExternalProcesses);
    QVERIFY(!found.isSettableAppPath());
    QVERIFY(!found.isSearchableAppPath());
    QString defaults, injected;
    QVERIFY(found.getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("Editor=\"scriptexp;askplugin;choosefile;sltextwithvar\""));
    QVERIFY(injected.contains("DefaultLog=\"Yes\""));
}

void tst_Distiller::loadsThroughTheLoader()
{
    const QStringList files = {QStringLiteral(TEST_PLUGIN_Distiller)};
    const QString folder = m_env->folder("plugins");
    PluginLoader::PluginMap map = AdobePluginTest::loadThroughLoader(files, folder);
    QCOMPARE(map.keys(), QStringList({"Distiller"}));
    // Without Distiller the library still loads and appears in the map under its name; it is
    // merely not ready. The first set is deleted before the same library is loaded a second time.
    QVERIFY(!map.value("Distiller")->isReadyForUse());
    AdobePluginTest::deleteAll(map);
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    map = AdobePluginTest::loadThroughLoader(files, folder);
    QVERIFY(map.value("Distiller")->isReadyForUse());
    QCOMPARE(map.value("Distiller")->getData("JobOption", nullptr, QString()), QStringList("Press"));
    AdobePluginTest::deleteAll(map);
}

void tst_Distiller::settingsListSortedWithoutCase()
{
    registerDistiller();
    // The names are chosen for the order and the duplicates: by character code "Abd" would come
    // before "abc", since 'A' is 65 and 'a' is 97. "xyz" is in both folders and must appear once,
    // and the file starting with a dot not at all.
    addSettings(m_local, "xyz.joboptions");
    addSettings(m_local, "Abd.joboptions");
    addSettings(m_user, "abc.joboptions");
    addSettings(m_user, "xyz.joboptions");
    addSettings(m_user, ".hidden.joboptions");
    DistillerPlugin plugin;
    QCOMPARE(plugin.getData("JobOption", nullptr, QString()), QStringList({"abc", "Abd", "xyz"}));
    // The tag is compared with regard to case, unlike the names: "jobOption" is an unknown tag and
    // gives an empty list.
    QCOMPARE(plugin.getData("jobOption", nullptr, QString()), QStringList());
    QVERIFY(caseInsensitiveLessThan("abc", "ABD"));
    QVERIFY(!caseInsensitiveLessThan("ABD", "abc"));
}

void tst_Distiller::olderDistillerUsesTheLegacyFolder()
{
    registerDistiller("Acrobat Distiller 6.0");
    addSettings(m_legacy, "Legacy.joboptions");
    addSettings(m_local, "Newer.joboptions");
    DistillerPlugin plugin;
    QCOMPARE(plugin.getData("JobOption", nullptr, QString()), QStringList("Legacy"));
    QCOMPARE(plugin.getDistillerJobOptionPath("Legacy.joboptions"), m_legacy + "/Legacy.joboptions");
    // The newer folder is not a fallback for an older Distiller: the file exists there, yet
    // neither the list nor the path lookup finds it.
    QCOMPARE(plugin.getDistillerJobOptionPath("Newer.joboptions"), QString());
}

// Each row is one way a run can end. An empty folder together with a listed job file means
// failure: no PDF is delivered and the original goes to the error connections instead.
void tst_Distiller::distill_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("folder");       // where the PDF goes; empty: none is made
    QTest::addColumn<bool>("jobFileListed");   // the job file goes to the error connections
    QTest::addColumn<QByteArray>("logText");   // a part of the delivered log
    QTest::addColumn<bool>("distilled");       // Distiller was asked
    const QByteArray ps = "%!PS-Adobe-3.0\n%%EOF\n";
    QTest::newRow("success") << "brochure.ps" << ps << "success" << false << QByteArray() << true;
    // Only the last suffix is replaced: "a.b.eps" must become "a.b.pdf", not "a.pdf".
    QTest::newRow("dsc warning") << "a.b.eps" << ps + "%%FakeDistiller: log Warning [DSC]: bad comment\n"
                                 << "warning" << false << QByteArray("Warning [DSC]: bad comment") << true;
    // An error in the log does not hold back a PDF that was made. It is delivered to the error
    // connections, and the job file goes there as well.
    QTest::newRow("error with a pdf") << "flyer.ps" << ps + "%%FakeDistiller: log Error: undefined\n"
                                      << "error" << true << QByteArray("Error: undefined") << true;
    QTest::newRow("no pdf") << "flyer.ps" << ps + "%%FakeDistiller: no-pdf\n%%FakeDistiller: log "
                                                  "No PDF file produced\n"
                            << "" << true << QByteArray("No PDF file produced") << true;
    // With neither a PDF nor a log from Distiller, the plug-in has to supply the log text itself,
    // so that the log connections still get a file.
    QTest::newRow("no pdf and no log") << "flyer.ps" << ps + "%%FakeDistiller: no-pdf\n%%FakeDistiller: no-log\n"
                                       << "" << true << QByteArray("Error: Output file does not exists")
                                       << true;
    // The log names no error: the job is still failed, never lost.
    QTest::newRow("no pdf, only a warning") << "flyer.ps"
                                            << ps + "%%FakeDistiller: no-pdf\n%%FakeDistiller: log "
                                                    "Warning: font substituted\n"
                                            << "" << true << QByteArray("Warning: font substituted")
                                            << true;
    // The upper-case suffix shows that the extension check ignores case. The job is refused before
    // any command is sent, which is why `distilled` is false.
    QTest::newRow("pdf refused") << "report.PDF" << ps << "" << true
                                 << QByteArray("Error: Distiller can not process files with 'log', "
                                               "'pdf' or 'jdf' extension")
                                 << false;
    // A failed run leaves no PDF anywhere: the job goes whole to the errors.
    QTest::newRow("runner crashes mid-PDF") << "flyer.ps" << ps + "%%FakeDistiller: crash\n" << ""
                                            << true << QByteArray("Error: The AppleScript runner crashed")
                                            << true;
    QTest::newRow("runner exits 1 silently")
        << "flyer.ps" << ps + "%%FakeDistiller: exit1\n" << "" << true
        << QByteArray("Error: The AppleScript runner failed: exit status 1") << true;
    // Only the end of the message is compared, because the file name in it starts with a prefix
    // given to the job.
    QTest::newRow("empty pdf") << "flyer.ps" << ps + "%%FakeDistiller: empty\n" << "" << true
                               << QByteArray("_flyer.pdf' is empty") << true;
    QTest::newRow("cut pdf") << "flyer.ps" << ps + "%%FakeDistiller: cut\n" << "" << true
                             << QByteArray("_flyer.pdf' is cut (no end marker %%EOF)") << true;
    QTest::newRow("a child left running")
        << "flyer.ps" << ps + "%%FakeDistiller: orphan\n" << "" << true
        << QByteArray("Error: lomvard: the run left 1 process running") << true;
}

// Runs one row and checks the whole outcome: return value, log, PDF, job file, delivered log text,
// temporary folder and processes.
void tst_Distiller::distill()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, folder);
    QFETCH(bool, jobFileListed);
    QFETCH(QByteArray, logText);
    QFETCH(bool, distilled);
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    QTemporaryDir pids;
    TestSupport::EnvGuard pidsFolder("FAKE_DISTILLER_PIDS", QFile::encodeName(pids.path()));
    DistillerPlugin plugin;
    auto f = flow(plugin, "Press");
    PluginTest::Job job = PluginTest::makeJob(m_env->input, name, m_env->temp, f.get(), "Distiller",
                                              content);
    const QString jobName = QFileInfo(job.path).fileName();
    const QString base = QFileInfo(job.path).completeBaseName();
    TestSupport::LogCapture capture;

    // JobFinished is expected for the failing rows too. It says that the plug-in has placed the
    // results itself, including the job file of a failed run; JobFailed would leave the file in
    // the input folder, as settingsRefused() checks.
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    QCOMPARE(!calls().isEmpty(), distilled);
    // Exactly one of the two messages is expected per row, and the folder column decides which: a
    // PDF delivered to the error folder still counts as distilled.
    QCOMPARE(capture.contains(SevInfo, "File '%1' was distilled", job.path), !folder.isEmpty());
    QCOMPARE(capture.contains(SevError, "Failed to distill file '%1'", job.path), folder.isEmpty());
    QVERIFY(capture.contains(SevInfo, "Distiller successfully initialized"));
    QVERIFY(capture.contains(SevStart, "Starting to distill", "100"));
    // The PDF, delivered under the job's base name.
    for (const QString &level : {QStringLiteral("success"), QStringLiteral("warning"),
                                 QStringLiteral("error")}) {
        // All three folders are checked, so a PDF that is delivered twice or to the wrong place
        // fails the row. With an empty `folder` no level matches and the PDF must be in none of
        // them.
        const QString pdf = m_env->root.filePath(level) + "/" + base + ".pdf";
        QCOMPARE(QFileInfo::exists(pdf), level == folder);
    }
    if (!folder.isEmpty())
        QCOMPARE(TestSupport::readFile(m_env->root.filePath(folder) + "/" + base + ".pdf"), content);
    // The job file on the error connections (after the PDF, so under a
    // name of its own), the job itself in the problem jobs folder; it is
    // never simply removed.
    const QStringList errors = TestSupport::entries(m_error);
    // Names are compared without their prefixes, because the job file delivered after a PDF gets a
    // name of its own. Comparing the full names would miss it.
    const QString plainName = FileManager::fileNameWithoutPrefix(jobName);
    QCOMPARE(std::count_if(errors.cbegin(), errors.cend(),
                           [&](const QString &entry) {
                               return FileManager::fileNameWithoutPrefix(entry) == plainName;
                           }),
             jobFileListed ? 1 : 0);
    if (jobFileListed)
        QCOMPARE(TestSupport::readFile(m_env->problem + "/Proofs/" + jobName), content);
    QVERIFY(!QFileInfo::exists(job.path));
    // The log text on the log connections.
    const QStringList logs = TestSupport::entries(m_logs);
    QCOMPARE(logs.size(), 1);
    if (!logs.isEmpty()) {
        QVERIFY(logs.first().endsWith(FileManager::fileNameWithoutPrefix(base) + ".log"));
        const QByteArray delivered = TestSupport::readFile(m_logs + "/" + logs.first());
        // The success row has an empty logText, which every byte array contains, so for that row
        // only the existence and the name of the log file are tested.
        QVERIFY2(delivered.contains(logText), delivered.constData());
    }
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
    // What the run started ended with it.
    const qint64 orphan = TestSupport::readFile(pids.filePath("orphan")).trimmed().toLongLong();
    // Signal 0 is never delivered; kill() only reports whether the process could be signalled. A
    // result other than 0 here means that the process left behind is gone.
    if (orphan > 0)
        QVERIFY2(::kill(pid_t(orphan), 0) != 0, qPrintable(QString::number(orphan)));
}

// Shows what each form of the JobOption value becomes in the command. With the newer layout a name
// turns into the full path of its file without the extension, whichever folder holds it.
void tst_Distiller::settingsPassed_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("localFile");  // in the local folder; empty: none
    QTest::addColumn<QString>("userFile");
    QTest::addColumn<QString>("value");      // "@" stands for the user folder
    QTest::addColumn<QString>("passed");     // "@L" local folder, "@U" user folder
    QTest::newRow("local name") << "Acrobat Distiller" << "High Quality Print.joboptions" << ""
                                << "High Quality Print" << "@L/High Quality Print";
    QTest::newRow("user name") << "Acrobat Distiller" << "" << "High Quality Print.joboptions"
                               << "High Quality Print" << "@U/High Quality Print";
    // An extension in the value makes no difference for a name: "High Quality Print.joboptions" is
    // passed just like "High Quality Print".
    QTest::newRow("with extension") << "Acrobat Distiller" << "High Quality Print.joboptions" << ""
                                    << "High Quality Print.joboptions" << "@L/High Quality Print";
    // An absolute path is passed as it is, with its extension, without being looked up by name.
    QTest::newRow("absolute path") << "Acrobat Distiller" << "" << "Mine.joboptions"
                                   << "@U/Mine.joboptions" << "@U/Mine.joboptions";
    // An older Distiller is given the bare name instead of a path.
    QTest::newRow("older distiller") << "Acrobat Distiller 7" << "" << "" << "Legacy" << "Legacy";
}

void tst_Distiller::settingsPassed()
{
    QFETCH(QString, bundle);
    QFETCH(QString, localFile);
    QFETCH(QString, userFile);
    QFETCH(QString, value);
    QFETCH(QString, passed);
    registerDistiller(bundle);
    if (!localFile.isEmpty())
        addSettings(m_local, localFile);
    if (!userFile.isEmpty())
        addSettings(m_user, userFile);
    // Present in every row, though only the older Distiller looks there; the rows for the newer
    // layout must come out the same in spite of it.
    addSettings(m_legacy, "Legacy.joboptions");
    DistillerPlugin plugin;
    auto f = flow(plugin, value.replace("@U", m_user));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "brochure.ps", m_env->temp, f.get(),
                                              "Distiller", "%!PS\n");
    // JobFinished shows that the settings were accepted, not that the PDF is good, since a failed
    // run returns it as well. The passed paths below are the real check.
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    // The fake writes the job file, the PDF and the settings in this order. value() gives an empty
    // string for a line that is not there, so a missing call fails the comparison instead of
    // stopping the program.
    const QStringList call = calls().split('\n');
    QCOMPARE(call.value(0), job.path);
    // The PDF is first written to the temporary folder under "Distiller_" and the job's full base
    // name, prefix included; delivery to the connections comes later.
    QCOMPARE(call.value(1), m_env->temp + "/Distiller_" + QFileInfo(job.path).completeBaseName() + ".pdf");
    QCOMPARE(call.value(2), passed.replace("@L", m_local).replace("@U", m_user));
}

void tst_Distiller::settingsRefused_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "PDF settings not specified in properties";
    QTest::newRow("unknown") << "Nowhere" << "PDF settings file '%1' does not exist";
    QTest::newRow("unknown with extension") << "Nowhere.joboptions" << "PDF settings file '%1' does not exist";
    // A name may not climb out of the settings folder. It is reported like one that does not
    // exist.
    QTest::newRow("escaping its folder") << "../../Press" << "PDF settings file '%1' does not exist";
}

void tst_Distiller::settingsRefused()
{
    QFETCH(QString, value);
    QFETCH(QString, message);
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    DistillerPlugin plugin;
    auto f = flow(plugin, value);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "brochure.ps", m_env->temp, f.get(),
                                              "Distiller", "%!PS\n");
    TestSupport::LogCapture capture;
    // Wrong settings concern the element and not this one job, so nothing is placed on any
    // connection: the plug-in returns JobFailed and leaves the file where it is.
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    const LogMessage logged = capture.find(message);
    QCOMPARE(logged.severity, SevError);
    // The message names the value as an absolute path, so a plain "Nowhere" is shown below the
    // current folder. The message for an empty value carries no path to compare.
    if (!value.isEmpty())
        QCOMPARE(logged.argument, QFileInfo(value).absoluteFilePath());
    QCOMPARE(calls(), QString());
    QVERIFY(QFileInfo::exists(job.path)); // the engine moves it to the problem jobs
}

void tst_Distiller::pathsAreEscaped()
{
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    DistillerPlugin plugin;
    // The whole script is compared, so even the two blanks after sourcePath count. The paths here
    // need no escaping and have to appear unchanged.
    QCOMPARE(plugin.distillScript("/in/a.ps", "/t/Distiller_a.pdf", "/s/Press"),
             QStringLiteral("tell application \"Acrobat Distiller.app\"\nrun\nDistill sourcePath  "
                            "\"/in/a.ps\" destinationPath \"/t/Distiller_a.pdf\" adobePDFSettingsPath "
                            "\"/s/Press\"\nend tell"));
    auto f = flow(plugin, "Press");
    // The name holds both characters that are special in an AppleScript string, the double quote
    // and the backslash. Left as they are, the quote would end the string early and the rest of
    // the path would be read as script.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "say \"hi\" \\ there.ps", m_env->temp,
                                              f.get(), "Distiller", "%!PS\n%%EOF\n");
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    // The command reached Distiller whole: the PDF was made.
    const QString base = QFileInfo(job.path).completeBaseName();
    // The fake received the path with the escapes already resolved, so it must equal the original
    // path exactly.
    QCOMPARE(calls().split('\n').value(0), job.path);
    QVERIFY(QFileInfo::exists(m_success + "/" + base + ".pdf"));
    const QString runner = QString::fromUtf8(TestSupport::readFile(m_runnerLog));
    QVERIFY(runner.contains("Distill sourcePath  \"" + m_env->input + "/_"));
    QVERIFY(runner.contains("say \\\"hi\\\" \\\\ there.ps\" destinationPath"));
    // Distiller was hidden afterwards.
    QVERIFY(runner.contains("tell application \"System Events\"\nset visible of process "
                            "\"Acrobat Distiller.app\" to false\nend tell"));
}

void tst_Distiller::lineBreakRefusesTheJob()
{
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    DistillerPlugin plugin;
    QCOMPARE(plugin.distillScript("/in/a\n.ps", "/t/x.pdf", "/s/Press"), QString());
    // A carriage return counts as a line break too, and the settings path is checked like the two
    // others.
    QCOMPARE(plugin.distillScript("/in/a.ps", "/t/x.pdf", "/s/Pr\ress"), QString());
    auto f = flow(plugin, "Press");
    // A line break is legal in a Unix file name, so a job like this can really arrive. It has to
    // fail before the runner is started, with the file left in place.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "two\nlines.ps", m_env->temp, f.get(),
                                              "Distiller", "%!PS\n");
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, "Path '%1' holds a line break and can't be passed to Distiller",
                             job.path));
    QCOMPARE(calls(), QString());
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_Distiller::exportAndImport()
{
    registerDistiller();
    addSettings(m_user, "Press Quality.joboptions");
    DistillerPlugin plugin;
    const QString exportFolder = m_env->folder("export");

    // The brackets are not part of the settings name: the file looked for is "Press
    // Quality.joboptions", while the value itself keeps its brackets after the export.
    QString value = "[Press Quality]";
    QString exported;
    // Starts as true so that the check below proves that exportProperty() cleared it.
    bool isFile = true;
    QVERIFY(plugin.hasProperty("Press Quality", QString()));
    QVERIFY(plugin.hasProperty("Press Quality.joboptions", QString()));
    QVERIFY(!plugin.hasProperty("Other", QString()));
    QVERIFY(plugin.exportProperty(value, exportFolder, exported, isFile));
    QCOMPARE(value, QStringLiteral("[Press Quality]"));
    QVERIFY(!isFile);
    QCOMPARE(exported, exportFolder + "/Press Quality.joboptions");
    QCOMPARE(TestSupport::readFile(exported), QByteArray("<< /settings >>"));
    // A missing folder or settings file exports nothing.
    QVERIFY(!plugin.exportProperty(value, exportFolder + "/missing", exported, isFile));
    QString missing = "Missing";
    QVERIFY(!plugin.exportProperty(missing, exportFolder, exported, isFile));
    // The target path is filled in even when the export fails, so a caller has to go by the return
    // value and not by this string.
    QCOMPARE(exported, exportFolder + "/Missing.joboptions");
    // A name that leaves the settings folder is refused both ways.
    QString escaping = "../Press Quality";
    // The file really exists one level up. The refusal below is therefore caused by the name
    // leaving the folder and not by a missing file.
    addSettings(m_user + "/..", "Press Quality.joboptions");
    QVERIFY(!plugin.exportProperty(escaping, exportFolder, exported, isFile));
    QString carried = exportFolder + "/Press Quality.joboptions";
    QVERIFY(!plugin.importProperty("../Stolen", carried));
    QVERIFY(!QFileInfo::exists(m_user + "/../Stolen.joboptions"));

    // Import: into the user's folder, never over an existing file.
    TestSupport::writeFileOrFail(carried, "carried");
    // An import whose name is already taken returns false and leaves the existing file alone, even
    // when the contents differ.
    QVERIFY(!plugin.importProperty("Press Quality", carried));
    QCOMPARE(TestSupport::readFile(m_user + "/Press Quality.joboptions"), QByteArray("<< /settings >>"));
    QVERIFY(plugin.importProperty("[Carried]", carried));
    QCOMPARE(TestSupport::readFile(m_user + "/Carried.joboptions"), QByteArray("carried"));
    // The import has refreshed the list: the new name shows up without a new plug-in object.
    QVERIFY(plugin.getData("JobOption", nullptr, QString()).contains("Carried"));
    QVERIFY(!plugin.importProperty("Carried", carried));
}

void tst_Distiller::refreshOnlyAtItsPoints()
{
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    DistillerPlugin plugin;
    addSettings(m_user, "Added.joboptions");
    // getData() answers from the list taken at construction and does not look at the folders
    // again, so the file added since is not in it.
    QCOMPARE(plugin.getData("JobOption", nullptr, QString()), QStringList("Press"));
    auto f = flow(plugin, "Added");
    PluginTest::Job byName = PluginTest::makeJob(m_env->input, "a.ps", m_env->temp, f.get(),
                                                 "Distiller", "%!PS\n");
    // A job resolves a settings name through that same list and does not refresh it either, so
    // "Added" is still unknown here although its file exists.
    QCOMPARE(plugin.executeJob(f.get(), byName.ticket.get(), byName.log.get()), JobFailed);
    // By its path it runs.
    f = flow(plugin, m_user + "/Added.joboptions");
    PluginTest::Job byPath = PluginTest::makeJob(m_env->input, "b.ps", m_env->temp, f.get(),
                                                 "Distiller", "%!PS\n");
    // An absolute path needs no entry in the list, which is why the same settings file is accepted
    // now.
    QCOMPARE(plugin.executeJob(f.get(), byPath.ticket.get(), byPath.log.get()), JobFinished);
    // A flow export refreshes the list.
    QVERIFY(plugin.hasProperty("Added", QString()));
    QCOMPARE(plugin.getData("JobOption", nullptr, QString()), QStringList({"Added", "Press"}));
}

void tst_Distiller::listReadWhileRefreshed()
{
    registerDistiller();
    for (int i = 0; i < 20; ++i)
        addSettings(m_local, QStringLiteral("Preset %1.joboptions").arg(i));
    DistillerPlugin plugin;
    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    // Each hasProperty() call refreshes the list, so this thread replaces it up to 200 times while
    // the test's own thread keeps reading.
    std::unique_ptr<QThread> exporter(QThread::create([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            plugin.hasProperty(QStringLiteral("Preset %1").arg(i % 20), QString());
            ++refreshes;
        }
    }));
    exporter->start();
    int reads = 0;
    bool complete = true;
    while (!exporter->isFinished() && reads < 100000) {
        // Every read must see all 20 names. A refresh that emptied the shared set and then filled
        // it without holding the mutex throughout would show up as a smaller count. The result is
        // collected instead of verified here, because a failing QVERIFY would return and destroy
        // the QThread while it runs.
        complete = complete && plugin.getData("JobOption", nullptr, QString()).size() == 20;
        ++reads;
    }
    stop = true;
    QVERIFY(exporter->wait(60000));
    QVERIFY(complete);
    QVERIFY(refreshes > 0);
}

QTEST_MAIN(tst_Distiller)
void tst_Distiller::stoppedRunPlacesNothing_data()
{
    QTest::addColumn<bool>("givenUp");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("duration");
    // The watchdog gives the job up (abortWork from its own thread), or the
    // job's own time-out ends the run.
    QTest::newRow("given up") << true << "600" << "10 minutes";
    QTest::newRow("job's time-out") << false << "1" << "1 second";
}

// Starts a job that would run for long, ends it in one of two ways, and checks that its processes
// are gone and nothing was delivered.
void tst_Distiller::stoppedRunPlacesNothing()
{
    QFETCH(bool, givenUp);
    QFETCH(QString, timeout);
    QFETCH(QString, duration);
    registerDistiller();
    addSettings(m_local, "Press.joboptions");
    DistillerPlugin plugin;
    auto f = flow(plugin, "Press");
    const QByteArray content = "%!PS-Adobe-3.0\n%%FakeDistiller: slow\n";
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "slow.ps", m_env->temp, f.get(), "Distiller",
                                              content);
    job.ticket->getActiveAction().setProperty("PluginTimeout", timeout);
    QTemporaryDir pids;
    EnvGuard pidsFolder("FAKE_DISTILLER_PIDS", QFile::encodeName(pids.path()));
    TestSupport::LogCapture capture;
    // Stays -1 while the job runs. It is atomic because the job's thread writes it while this one
    // polls it.
    std::atomic<int> result{-1};
    // executeJob() returns only when the run is over, so it needs a thread of its own for
    // abortWork() to be called meanwhile.
    std::unique_ptr<QThread> jobThread(QThread::create(
        [&] { result = plugin.executeJob(f.get(), job.ticket.get(), job.log.get()); }));
    jobThread->start();
    const auto pid = [&](const char *name) {
        return TestSupport::readFile(pids.filePath(name)).trimmed().toLongLong();
    };
    // Waits until the fake has written its process id. The second condition ends the wait at once
    // when the job returns early, instead of using up the full minute.
    QTRY_VERIFY_WITH_TIMEOUT(pid("runner") > 0 || result.load() >= 0, 60000);
    const qint64 runner = pid("runner");
    const qint64 child = pid("child");
    QVERIFY(runner > 0 && child > 0);
    if (givenUp)
        QVERIFY(plugin.abortWork(job.path));
    QVERIFY(jobThread->wait(60000));
    QCOMPARE(result.load(), int(JobFailed));
    // Tells from the process's stat file whether it has ended. The state letter comes two
    // characters after the closing bracket of the command name; the last bracket is searched for
    // because the name may hold brackets itself. "Z" is a process that has ended but was not yet
    // collected by its parent, and no file at all means that it is gone.
    const auto ended = [](qint64 id) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(id));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    };
    // Polled, because a stopped process may take a moment to disappear after the job has returned.
    QTRY_VERIFY_WITH_TIMEOUT(ended(runner) && ended(child), 10000);
    QVERIFY2(capture.contains(SevError, "Distiller timed out after %1; it was stopped", duration),
             qPrintable(capture.dump()));
    // Nothing is placed; the job stays whole for the problem jobs.
    for (const QString &folder : {m_success, m_warning, m_error, m_logs})
        QCOMPARE(TestSupport::entries(folder), QStringList());
    // The failed job keeps its file with the content unchanged, so it can be handled as a problem
    // job.
    QCOMPARE(TestSupport::readFile(job.path), content);
    // A job whose results are being placed is no longer given up.
    QVERIFY(!plugin.abortWork(job.path));
}

#include "tst_distiller.moc"
