/*
 * Tests RADOziPlugin with a fake radozi program that takes its orders from environment variables:
 * FAKE_RADOZI_SCENARIO chooses how it behaves, and FAKE_RADOZI_ARGS names a file for the arguments
 * it was given. Each test gets a fresh environment with two possible output folders, builds a flow
 * around one element and, where a job is needed, sends it through executeJob. The results are then
 * read from the log, the folders and the placed job's ticket. The argument and time-out rules are
 * tested directly, without running the program.
 */
#include "radoziplugin.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadatamanager.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "core/plugin/toolprocess.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::readFile;

namespace {

// Has to be a file that may be executed, as setApplicationPath leaves the element not ready
// otherwise.
const QString kTool = QStringLiteral(TEST_DATA_DIR "/radozi");

// Writes out all twelve options, so a test doesn't depend on what a missing field means. With
// Links excluded the text contains <Links>Exclude</Links> and "Include" for the rest. The dataset
// name "Pdf" is the tag the placed ticket is checked for.
QString options(const QStringList &excluded)
{
    const QStringList all{"Pages", "Fonts", "ColorSpaces", "Images", "OPIComments", "Bookmarks",
                          "Annotations", "Links", "Actions", "Names", "Forms", "XMPPacket"};
    QString fields = "<DatasetName>Pdf</DatasetName>";
    for (const QString &option : all)
        fields += QStringLiteral("<%1>%2</%1>").arg(option, excluded.contains(option) ? "Exclude" : "Include");
    return fields;
}

// Leaves in the pages, fonts, colours and images, and so gives a skip list of eight names from
// "opi" to "xmp".
const QStringList kDefaultExcluded{"OPIComments", "Bookmarks", "Annotations", "Links", "Actions",
                                   "Names", "Forms", "XMPPacket"};

} // namespace

class tst_RADozi : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void skipList_data();
    void skipList();
    void timeout_data();
    void timeout();
    void reportBecomesDataset();
    void toolFailures_data();
    void toolFailures();
    void toolThatCantStart();
    void datasetFailureStillReleasesJob();
    void onlyFirstConnection();
    void flowChecks_data();
    void flowChecks();
    void applicationPath();
    void discoveryInApplicationsFolder();
    void moduleLoadsWithOwnResources();

private:
    // Gives the element one connection, to m_next, or a second one to m_other as well.
    std::unique_ptr<Flow> flow(const QString &fields, bool secondConnection = false);

    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_next, m_other;
};

void tst_RADozi::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_next = m_env->folder("next");
    m_other = m_env->folder("other");
    // The tests set these variables and don't take them back. Without this, a scenario such as
    // "hang" would carry over into the next test.
    qunsetenv("FAKE_RADOZI_SCENARIO");
    qunsetenv("FAKE_RADOZI_ARGS");
}

void tst_RADozi::cleanup()
{
    m_env.reset();
}

std::unique_ptr<Flow> tst_RADozi::flow(const QString &fields, bool secondConnection)
{
    Connection move{"20", "10"};
    move.type = "Move";
    QList<Connection> connections{move};
    if (secondConnection) {
        Connection second{"21", "11"};
        second.type = "Move";
        connections << second;
    }
    // The element itself gets the id 1, which skipList uses to fetch it. The folders have the ids
    // 10 and 11, and the connections to them 20 and 21.
    return PluginTest::makeFlow("RADozi", fields, {{"10", m_next}, {"11", m_other}}, connections);
}

void tst_RADozi::skipList_data()
{
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("arguments");
    // With nothing excluded, "-skip" itself must be missing too.
    QTest::newRow("all included") << QStringList() << QStringList({"-o", "/t/a.xml", "/j/a.pdf"});
    QTest::newRow("defaults")
        << kDefaultExcluded
        << QStringList({"-skip", "opi,outlines,annots,links,actions,names,forms,xmp", "-o",
                        "/t/a.xml", "/j/a.pdf"});
    // The options are given in the reverse order on purpose: the result follows the plugin's
    // table, so "pagedata" comes first.
    QTest::newRow("pages and xmp") << QStringList({"XMPPacket", "Pages"})
                                   << QStringList({"-skip", "pagedata,xmp", "-o", "/t/a.xml", "/j/a.pdf"});
}

void tst_RADozi::skipList()
{
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, arguments);
    auto f = flow(options(excluded));
    // Both functions are static, so neither a plugin object nor the tool is needed. The paths are
    // plain text and needn't exist.
    const QStringList skip = RADOziPlugin::skipList(f->getFlowObject("1"));
    QCOMPARE(RADOziPlugin::arguments(skip, "/t/a.xml", "/j/a.pdf"), arguments);
}

void tst_RADozi::timeout_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<bool>("warned");
    QTest::newRow("600") << "600" << 600000 << false;
    // The value is in seconds and may have a fraction: 1.5 × 1000 = 1500 milliseconds.
    QTest::newRow("decimal") << "1.5" << 1500 << false;
    // 24 × 60 × 60 × 1000 = 86400000. An empty value, a word and a negative number are all treated
    // as not specified.
    QTest::newRow("empty") << "" << 86400000 << true;
    QTest::newRow("word") << "soon" << 86400000 << true;
    QTest::newRow("negative") << "-5" << 86400000 << true;
}

void tst_RADozi::timeout()
{
    QFETCH(QString, value);
    QFETCH(int, milliseconds);
    QFETCH(bool, warned);
    auto f = flow(options({}));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    IJTAction action = job.ticket->getActiveAction();
    action.setProperty("PluginTimeout", value);
    TestSupport::LogCapture capture;
    QCOMPARE(ToolProcess::jobTimeout(action, job.log.get()), milliseconds);
    // Checks both directions: the warning must appear for an unusable value and must stay away for
    // a good one.
    QCOMPARE(capture.contains(SevWarning, "Timeout is not specified; using 24h"), warned);
}

void tst_RADozi::reportBecomesDataset()
{
    QTemporaryDir dir;
    // Set before the job runs, because the tool gets its environment when it is started.
    qputenv("FAKE_RADOZI_ARGS", QFile::encodeName(dir.filePath("args")));
    RADOziPlugin plugin;
    plugin.setApplicationPath(kTool);
    QVERIFY(plugin.isReadyForUse());
    auto f = flow(options(kDefaultExcluded));
    // The name has two dots to show that only the last suffix is replaced in the report's name.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "report.final.pdf", m_env->temp, f.get(),
                                              "RADozi", "%PDF");
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString xml = m_env->temp + "/_" + job.jobId + "_report.final.xml";
    // The file holds one argument per line, so this compares their number and order as well as
    // their text.
    QCOMPARE(QString::fromUtf8(readFile(dir.filePath("args"))),
             "-skip\nopi,outlines,annots,links,actions,names,forms,xmp\n-o\n" + xml + "\n" + job.path
                 + "\n");
    // This job has no time-out property, so the 24-hour default applies and is logged.
    QVERIFY(capture.contains(SevWarning, "Timeout is not specified; using 24h"));
    QVERIFY(capture.contains(SevInfo, "RADozi finished processing successfully"));
    QVERIFY(capture.contains(SevInfo, "Metadata was attached to asset '%1'", job.path));
    const QString name = QFileInfo(job.path).fileName();
    // The job is alone in the next folder: the report travels inside the ticket's dataset and not
    // as a file beside it.
    QCOMPARE(TestSupport::entries(m_next), QStringList(name));
    QVERIFY(!QFileInfo::exists(job.path));
    // The report is deleted from the temporary folder once it has become a dataset.
    QVERIFY(!QFileInfo::exists(xml));
    std::unique_ptr<IJT> placed(PluginTest::placedTicket(m_next + '/' + name));
    QVERIFY(placed);
    QCOMPARE(placed->getAllDatasetTags(), QStringList("Pdf"));
    std::unique_ptr<Metadata> dataset(placed->getDataset("Pdf"));
    QVERIFY(dataset);
    // The placed job must not be left blocked, or the next element would pass it over.
    QVERIFY(!FileManager::instance()->shouldSkip(m_next + '/' + name));
}

void tst_RADozi::toolFailures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("error");
    // An "@" here stands for the job's path, which isn't known until the job is made.
    QTest::addColumn<QString>("argument");
    QTest::newRow("exit code 1") << "fail" << "600" << "RADozi returned error: %1" << "bad pdf @";
    // A missing report has its own error, and the tool's words take the place of the argument.
    QTest::newRow("no report") << "noxml" << "600" << "Can't find result file '%1'" << "noreport";
    // 0.3 seconds keeps the test short. The message has no marker, so its argument is empty.
    QTest::newRow("time-out") << "hang" << "0.3" << "RADozi exceeded timeout and will be aborted"
                              << QString();
}

void tst_RADozi::toolFailures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, timeout);
    QFETCH(QString, error);
    QFETCH(QString, argument);
    qputenv("FAKE_RADOZI_SCENARIO", scenario.toUtf8());
    RADOziPlugin plugin;
    plugin.setApplicationPath(kTool);
    auto f = flow(options({}));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    // The action is a temporary, so the value must go through to the ticket behind it. The check
    // below that no time-out warning was logged confirms that it did.
    job.ticket->getActiveAction().setProperty("PluginTimeout", timeout);
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    argument.replace("@", job.path);
    // On failure the whole captured log is printed, which shows what the plugin said instead.
    QVERIFY2(capture.contains(SevError, error, argument), qPrintable(capture.dump()));
    QVERIFY(!capture.contains(SevWarning, "Timeout is not specified; using 24h"));
    // A failed job stays in place, and nothing reaches the next folder.
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_next), QStringList());
}

void tst_RADozi::toolThatCantStart()
{
    QTemporaryDir dir;
    // Written as a plain text file without the right to execute, which is what the first half of
    // the test needs.
    TestSupport::writeFileOrFail(dir.filePath("radozi"), "not a program");
    SystemProcess::setStartWait(2000);
    RADOziPlugin plugin;
    TestSupport::LogCapture capture;
    // A file that can't be run is refused as the application, with the
    // reason.
    plugin.setApplicationPath(dir.filePath("radozi"));
    QVERIFY(!plugin.isReadyForUse());
    QVERIFY2(capture.contains(SevError, "RADozi: '" + dir.filePath("radozi")
                                            + "' can't be run: permission denied"),
             qPrintable(capture.dump()));
    // One that can be run but is no program fails its start, with the path.
    QFile::setPermissions(dir.filePath("radozi"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    plugin.setApplicationPath(dir.filePath("radozi"));
    // Ready now although the content is no program: the check goes by the right to execute, not by
    // what the file holds.
    QVERIFY(plugin.isReadyForUse());
    auto f = flow(options({}));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    SystemProcess::setStartWait(0);
    const LogMessage failed = capture.find("Failed to start RADozi: %1");
    QCOMPARE(failed.severity, SevError);
    // After the quoted path comes the system's own error text, which may differ between machines,
    // so only the beginning is compared.
    QVERIFY2(failed.argument.startsWith("'" + dir.filePath("radozi") + "': "), qPrintable(failed.argument));
}

void tst_RADozi::datasetFailureStillReleasesJob()
{
    RADOziPlugin plugin;
    plugin.setApplicationPath(kTool);
    auto f = flow(options({}));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    // No dataset file can be made: a file stands where its folder should be.
    const QString blocker = m_env->folder("datasets-file") + "/file";
    TestSupport::writeFileOrFail(blocker, "x");
    // The new folder would lie below a regular file, so it can't be created, and making the
    // dataset fails after the job has been moved.
    MetadataManager::instance()->setDatasetsFolder(blocker + "/datasets");
    TestSupport::LogCapture capture;
    const JobResult result = plugin.executeJob(f.get(), job.ticket.get(), job.log.get());
    // Put back before the checks: a failing QCOMPARE leaves the function at once and would
    // otherwise hand the broken folder on to later tests.
    MetadataManager::instance()->setDatasetsFolder(m_env->datasets);
    QCOMPARE(result, JobFinished);
    QVERIFY2(capture.contains(SevWarning, "Failed to attach metadata to asset '%1'", job.path),
             qPrintable(capture.dump()));
    const QString placedPath = m_next + '/' + QFileInfo(job.path).fileName();
    QVERIFY(QFileInfo::exists(placedPath));
    std::unique_ptr<IJT> placed(PluginTest::placedTicket(placedPath));
    QVERIFY(placed);
    // The job arrived without a dataset, but with a readable ticket and ready for the next
    // element.
    QCOMPARE(placed->getAllDatasetTags(), QStringList());
    QVERIFY(!FileManager::instance()->shouldSkip(placedPath));
}

void tst_RADozi::onlyFirstConnection()
{
    RADOziPlugin plugin;
    plugin.setApplicationPath(kTool);
    auto f = flow(options({}), true);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    // One file in the first folder and none in the second: the job is neither copied to both nor
    // sent to the last connection.
    QCOMPARE(TestSupport::entries(m_next).size(), 1);
    QCOMPARE(TestSupport::entries(m_other), QStringList());
}

void tst_RADozi::flowChecks_data()
{
    // "what" names the one thing the test takes away; the rest of the setting is complete, so the
    // error can be traced to it.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("error");
    QTest::newRow("no connection") << "noconnection" << "Configurator has no outgoing connections";
    QTest::newRow("folder missing") << "nofolder" << "Backing folder %1 for outgoing connection does not exist";
    QTest::newRow("input missing") << "noinput" << "Input file '%1' does not exist";
    QTest::newRow("temp missing") << "notemp" << "Temporary folder %1 does not exist";
}

void tst_RADozi::flowChecks()
{
    QFETCH(QString, what);
    QFETCH(QString, error);
    RADOziPlugin plugin;
    plugin.setApplicationPath(kTool);
    std::unique_ptr<Flow> f;
    if (what == "noconnection")
        f = PluginTest::makeFlow("RADozi", options({}), {{"10", m_next}}, {});
    else
        f = flow(options({}));
    // The job is made while all folders still exist, and the row's folder or file is removed
    // afterwards. The ticket thus still names a path that is gone.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "RADozi");
    if (what == "nofolder")
        QDir(m_next).removeRecursively();
    if (what == "noinput")
        QFile::remove(job.path);
    if (what == "notemp")
        QDir(m_env->temp).removeRecursively();
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    // Looks at the message texts without their arguments, as the paths in them change from run to
    // run.
    QVERIFY2(capture.operations(SevError).contains(error), qPrintable(capture.dump()));
}

void tst_RADozi::applicationPath()
{
    RADOziPlugin plugin;
    QVERIFY(plugin.isSettableAppPath());
    // The path is kept even though nothing is there, so the user sees what was entered; only the
    // readiness tells that it can't be used.
    plugin.setApplicationPath("/no/such/radozi");
    QVERIFY(!plugin.isReadyForUse());
    QCOMPARE(plugin.getApplicationPath(), QString("/no/such/radozi"));
    plugin.setApplicationPath(kTool);
    QVERIFY(plugin.isReadyForUse());
    QCOMPARE(plugin.getElementsPaneSection(), QString("Metadata"));
    QCOMPARE(plugin.getElementsPanePosition(), QString("0450000000"));
    QCOMPARE(plugin.getTaskCategory(), TaskCategoryExternalProcesses);
}

void tst_RADozi::discoveryInApplicationsFolder()
{
    // Set up as the README says: the folder "radozi" in the applications
    // folder LOMVARD_APPLICATIONS_DIR names.
    QTemporaryDir applications;
    // Must be set before a plugin is constructed, because the constructor does the search.
    TestSupport::EnvGuard folder("LOMVARD_APPLICATIONS_DIR", QFile::encodeName(applications.path()));
    // The program lies in a "bin" folder below "radozi", so the test also shows that the search
    // looks there.
    const QString local = applications.path() + "/radozi/bin";
    QVERIFY(QDir().mkpath(local));
    {
        // The folders exist but hold no program yet, which must not be enough to make the element
        // ready.
        RADOziPlugin plugin;
        QVERIFY(!plugin.isReadyForUse());
    }
    QVERIFY(QFile::copy(kTool, local + "/radozi"));
    // A new object is needed: the one above searched when it was constructed and doesn't search
    // again.
    RADOziPlugin plugin;
    QVERIFY(plugin.isReadyForUse());
    QCOMPARE(plugin.getApplicationPath(), local + "/radozi");
}

void tst_RADozi::moduleLoadsWithOwnResources()
{
    // Loads the built module as a host program would, instead of using the class linked into this
    // test.
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN_MODULE));
    // The loader owns the instance, so it isn't deleted here. The cast gives null if the module
    // doesn't offer the interface, and the loader's error text then says why.
    auto *plugin = qobject_cast<IDravonPlugin *>(loader.instance());
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    QCOMPARE(plugin->getName(), QString("RADozi"));
    QString defaults, injected;
    QVERIFY(plugin->getPluginXml(defaults, injected));
    // The XML comes from resources in the module, so this fails if they were not built into it.
    QVERIFY(defaults.contains("<XMPPacket"));
    QVERIFY(injected.contains("Base=\"Move\""));
}

// The moc output has to be included here, as the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_RADozi)
#include "tst_radozi.moc"
