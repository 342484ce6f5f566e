#include "automator.h"
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::readFile;

namespace {

QString workflow(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/") + name + QStringLiteral(".workflow");
}

} // namespace

// Members are destroyed in reverse order of declaration: job, flow, scratch folder, environment.
// Keep m_job below m_flow and m_flow below m_env, so that this order agrees with cleanup().
class tst_Automator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scriptText_data();
    void scriptText();
    void threeResultsBecomeThreeJobs();
    void leftoverJobFolderIsNoResult();
    void templateFollowsSystemVersion_data();
    void templateFollowsSystemVersion();
    void nothingProduced();
    void noOutgoingConnection();
    void failedRunKeepsJob_data();
    void failedRunKeepsJob();
    void quoteInJobNameStaysInString();
    void lineBreakInJobNameIsRefused();
    void missingWorkflow();
    void missingTemporaryFolder();
    void templatesFromPluginsFolder();
    void abortKillsEveryAutomator();
    void moduleLoadsWithOwnResources();

private:
    // With connection false the flow gets no connections at all, which noOutgoingConnection()
    // needs.
    JobResult run(const QString &userWorkflow, const QString &name, bool connection = true);
    // Text that is no JSON object gives an empty object, so a lookup then yields an empty string
    // and the comparison fails instead of crashing.
    QJsonObject record() const;

    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_next;
    // Lives as long as the test object, not one test: initTestCase() puts paths inside it into
    // environment variables once, and they must stay valid for every run.
    QTemporaryDir m_scratch;
    std::unique_ptr<Flow> m_flow;
    PluginTest::Job m_job;
};

// The variables are set in this process so that the runner it starts inherits them. The runner
// program is replaced first, so no test reaches the real one.
void tst_Automator::initTestCase()
{
    AppleScriptHelper::setProgram(QStringLiteral(TEST_FAKE_OSASCRIPT));
    qputenv("FAKE_OSASCRIPT_RULES", TEST_DATA_DIR "/automator_rules.py");
    qputenv("FAKE_AUTOMATOR_RECORD", QFile::encodeName(m_scratch.filePath("record.json")));
    qputenv("FAKE_OSASCRIPT_LOG", QFile::encodeName(m_scratch.filePath("scripts.log")));
}

// The program and the system version are static settings, so they outlive the plug-in objects and
// have to be put back by hand.
void tst_Automator::cleanupTestCase()
{
    AppleScriptHelper::setProgram(QString());
    Automator::setSystemVersion(QString());
}

// Gives each test, and each data row, its own environment and target folder.
void tst_Automator::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_next = m_env->folder("next");
    QFile::remove(m_scratch.filePath("record.json"));
    // lineBreakInJobNameIsRefused() takes the absence of this file as proof that no script ran, so
    // a leftover from an earlier test would break it.
    QFile::remove(m_scratch.filePath("scripts.log"));
    // templateFollowsSystemVersion() changes this static value; setting it again here keeps the
    // tests independent of their order.
    Automator::setSystemVersion("11.2");
}

// The job was made with a pointer to the flow, and both work in the environment's folders, so they
// are released in the order job, flow, environment.
void tst_Automator::cleanup()
{
    m_job = PluginTest::Job();
    m_flow.reset();
    m_env.reset();
}

JobResult tst_Automator::run(const QString &userWorkflow, const QString &name, bool connection)
{
    // The "10" here is the same key under which makeFlow() gets m_next below; that is how the
    // results end up in the folder the tests list.
    Connection move{"20", "10"};
    move.type = "Move";
    QList<Connection> connections;
    if (connection)
        connections << move;
    // The workflow path becomes XML text, so it is escaped: a path with '&' or '<' would otherwise
    // spoil the property element.
    m_flow = PluginTest::makeFlow(
        "Automator", "<AutomatorWorkflow>" + userWorkflow.toHtmlEscaped() + "</AutomatorWorkflow>",
        {{"10", m_next}}, connections);
    m_job = PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(), "Automator",
                                "picture");
    // A new plug-in object for each run, so no member state is carried from one run to the next.
    Automator plugin;
    return plugin.executeJob(m_flow.get(), m_job.ticket.get(), m_job.log.get());
}

QJsonObject tst_Automator::record() const
{
    return QJsonDocument::fromJson(readFile(m_scratch.filePath("record.json"))).object();
}

void tst_Automator::scriptText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("quoted");
    // The plain row shows that a path without special characters passes unchanged.
    QTest::newRow("plain") << "/tmp/job/Automator_a" << "/tmp/job/Automator_a";
    // Without the C++ escapes, the folder ends in a"b\c and the script must hold a\"b\\c: one
    // backslash before the quote, and the backslash doubled.
    QTest::newRow("quote and backslash") << "/tmp/job/Automator_a\"b\\c" << "/tmp/job/Automator_a\\\"b\\\\c";
}

void tst_Automator::scriptText()
{
    QFETCH(QString, folder);
    QFETCH(QString, quoted);
    // The whole script is compared, line breaks included. The template's file name occurs twice,
    // in the path and as the workflow's name, so renaming the template means changing both.
    QCOMPARE(Automator::workflowScript(folder),
             "set fileAlias to POSIX file \"" + quoted
                 + "/ExecuteWorkflowTemplate.workflow\"\n"
                   "tell application \"Automator\"\nactivate\nopen fileAlias\n"
                   "set theWorkflow to workflow \"ExecuteWorkflowTemplate.workflow\"\n"
                   "execute theWorkflow\nclose theWorkflow saving no\nend tell");
}

// The full successful path: values handed to the workflow, script sent, files placed, and the job
// cleared away.
void tst_Automator::threeResultsBecomeThreeJobs()
{
    TestSupport::LogCapture capture;
    QCOMPARE(run(workflow("three"), "photo.final.jpg"), JobFinished);
    // The job "photo.final.jpg" gives "_photo": the folder name takes the part before the first
    // dot, not the part before the last one.
    const QString jobFolder = m_env->temp + "/Automator__" + m_job.jobId + "_photo";
    const QJsonObject found = record();
    QCOMPARE(found.value("workflow").toString(), jobFolder + "/ExecuteWorkflowTemplate.workflow");
    QCOMPARE(found.value("input").toString(), jobFolder + "/Input");
    QCOMPARE(found.value("output").toString(), jobFolder + "/Output");
    QCOMPARE(found.value("user").toString(), workflow("three"));
    // The input folder must hold the job's file and nothing else, under the name it has as a job.
    QCOMPARE(found.value("inputItems").toVariant().toStringList(),
             QStringList(QFileInfo(m_job.path).fileName()));
    // The text after the script is the separator the runner's log puts behind an entry, so this
    // matches a script up to its very end.
    QVERIFY(readFile(m_scratch.filePath("scripts.log"))
                .contains(Automator::workflowScript(jobFolder).toUtf8() + "\n----\n"));
    QVERIFY(capture.contains(SevInfo, "Automator workflow %1 was launched", workflow("three")));

    const QStringList placed = TestSupport::entries(m_next);
    QCOMPARE(placed.size(), 3);
    // A set drops duplicates, so a size of 3 at the end proves that three files got three
    // different prefixes. The loop also rules out the prefix of the job that made them.
    QSet<QString> prefixes;
    for (const QString &name : placed) {
        const QString prefix = FileManager::getPrefix(name);
        QVERIFY2(!prefix.isEmpty() && prefix != m_job.jobId, qPrintable(name));
        prefixes.insert(prefix);
        QCOMPARE(readFile(m_next + '/' + name), QByteArray("picture"));
        // The ticket comes back as a raw pointer that the test takes over, hence the unique_ptr.
        std::unique_ptr<IJT> ticket(PluginTest::placedTicket(m_next + '/' + name));
        QVERIFY(ticket);
        QVERIFY(!FileManager::instance()->shouldSkip(m_next + '/' + name));
    }
    QCOMPARE(prefixes.size(), 3);
    QVERIFY(capture.contains(SevInfo, "File %1 was copied to file %4 in folder %3"));
    // Once the results are placed, the original job and its working folder must both be gone.
    QVERIFY(!QFileInfo::exists(m_job.path));
    QVERIFY(!QFileInfo::exists(jobFolder));
}

void tst_Automator::leftoverJobFolderIsNoResult()
{
    // A run of the job cut short (the server killed while the workflow ran)
    // left its job folder, a half-made result in its output folder: the
    // next run starts from an empty folder, and only its own three results
    // go on.
    Connection move{"20", "10"};
    // The steps of run() are repeated here because the leftovers have to be written after
    // makeJob(), which gives the job id in the folder name, and before executeJob().
    move.type = "Move";
    m_flow = PluginTest::makeFlow("Automator",
                                  "<AutomatorWorkflow>" + workflow("three").toHtmlEscaped() + "</AutomatorWorkflow>",
                                  {{"10", m_next}}, {move});
    m_job = PluginTest::makeJob(m_env->input, "photo.jpg", m_env->temp, m_flow.get(), "Automator", "picture");
    const QString jobFolder = m_env->temp + "/Automator__" + m_job.jobId + "_photo";
    // A surviving half.jpg would show as a fourth file or as content other than "picture"; a
    // surviving earlier.jpg would show as a second entry in inputItems.
    QVERIFY(TestSupport::writeFile(jobFolder + "/Output/half.jpg", "half"));
    QVERIFY(TestSupport::writeFile(jobFolder + "/Input/earlier.jpg", "old"));
    Automator plugin;
    QCOMPARE(plugin.executeJob(m_flow.get(), m_job.ticket.get(), m_job.log.get()), JobFinished);
    QCOMPARE(record().value("inputItems").toVariant().toStringList(),
             QStringList(QFileInfo(m_job.path).fileName()));
    const QStringList placed = TestSupport::entries(m_next);
    QCOMPARE(placed.size(), 3);
    for (const QString &name : placed)
        QCOMPARE(readFile(m_next + '/' + name), QByteArray("picture"));
    QVERIFY(!QFileInfo::exists(jobFolder));
}

// The rows sit on both sides of the switch: 10.5.8 takes template version 2.0 and 10.6 already
// takes 2.1. The value "12" has no minor part and must still count as newer.
void tst_Automator::templateFollowsSystemVersion_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("version");
    QTest::newRow("10.5") << "10.5.8" << "2.0";
    QTest::newRow("10.6") << "10.6" << "2.1";
    QTest::newRow("linux") << "12" << "2.1";
}

void tst_Automator::templateFollowsSystemVersion()
{
    QFETCH(QString, system);
    QFETCH(QString, version);
    // Has to come before run(), as init() has already set 11.2 and run() leaves the version alone.
    Automator::setSystemVersion(system);
    QCOMPARE(run(workflow("three"), "a.pdf"), JobFinished);
    QCOMPARE(record().value("version").toString(), version);
}

void tst_Automator::nothingProduced()
{
    // A workflow that put nothing in its output folder has not done the
    // job: it stays, and the error says so.
    TestSupport::LogCapture capture;
    QCOMPARE(run(workflow("none"), "a.pdf"), JobFailed);
    QVERIFY(capture.contains(SevError, "Automator workflow %1 put no file in its output folder",
                             workflow("none")));
    QCOMPARE(TestSupport::entries(m_next), QStringList());
    QCOMPARE(readFile(m_job.path), QByteArray("picture"));
    // The job's working folder is removed after a failure too, not just after a success.
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_Automator::noOutgoingConnection()
{
    // Its results would go nowhere: the job stays whole, for the problem
    // jobs, and the log says why.
    TestSupport::LogCapture capture;
    // The workflow "three" gives results in other tests, so the missing connection is what makes
    // this run fail.
    QCOMPARE(run(workflow("three"), "a.pdf", false), JobFailed);
    QVERIFY(capture.contains(SevError, "Configurator has no outgoing connections"));
    QCOMPARE(TestSupport::entries(m_next), QStringList());
    QCOMPARE(readFile(m_job.path), QByteArray("picture"));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_Automator::failedRunKeepsJob_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    // The runner's error text as it came, its line break kept.
    QTest::newRow("script error") << "fail" << "The action failed\n";
    // In this row the error arrives as an answer text, and the plug-in must still treat the run as
    // failed.
    QTest::newRow("error text as result") << "message" << "Automator could not finish";
}

void tst_Automator::failedRunKeepsJob()
{
    QFETCH(QString, name);
    QFETCH(QString, said);
    TestSupport::LogCapture capture;
    QCOMPARE(run(workflow(name), "a.pdf"), JobFailed);
    QVERIFY(capture.contains(SevError, "Error launching Automator workflow %1", workflow(name)));
    // The runner's (or Automator's) words go with it.
    QVERIFY2(capture.contains(SevError, "Automator said: %1", said), qPrintable(capture.dump()));
    // The launch message stands for a run that worked, so it must not appear next to the error.
    QVERIFY(!capture.contains(SevInfo, "Automator workflow %1 was launched"));
    QCOMPARE(readFile(m_job.path), QByteArray("picture"));
    QCOMPARE(TestSupport::entries(m_next), QStringList());
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

// The name on disk is say "cheese\".jpg, with two quotes and a backslash. The recorded input path
// shows the same characters again, so they passed through the script without ending its string
// early.
void tst_Automator::quoteInJobNameStaysInString()
{
    QCOMPARE(run(workflow("three"), "say \"cheese\\\".jpg"), JobFinished);
    QCOMPARE(TestSupport::entries(m_next).size(), 3);
    QVERIFY(record().value("input").toString().endsWith("_say \"cheese\\\"/Input"));
}

// Put into the script as it stands, this name would close the string and add statements of its
// own. A path with a line break is therefore refused before anything is run.
void tst_Automator::lineBreakInJobNameIsRefused()
{
    TestSupport::LogCapture capture;
    QCOMPARE(run(workflow("three"), "a\"\nend tell\ndo shell script \"touch x.jpg"), JobFailed);
    QVERIFY(capture.contains(SevError,
                             "Automator can't run a job whose folder path holds a line break: '%1'"));
    QVERIFY(!QFileInfo::exists(m_scratch.filePath("scripts.log")));
    QVERIFY(QFileInfo::exists(m_job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_Automator::missingWorkflow()
{
    TestSupport::LogCapture capture;
    // The path is absolute and does not exist; the message must name it exactly as the property
    // gave it.
    QCOMPARE(run("/no/such.workflow", "a.pdf"), JobFailed);
    QVERIFY(capture.contains(SevError, "Can't find Automator workflow %1", "/no/such.workflow"));
    QVERIFY(QFileInfo::exists(m_job.path));
}

void tst_Automator::missingTemporaryFolder()
{
    Connection move{"20", "10"};
    move.type = "Move";
    m_flow = PluginTest::makeFlow("Automator",
                                  "<AutomatorWorkflow>" + workflow("three") + "</AutomatorWorkflow>",
                                  {{"10", m_next}}, {move});
    // The third argument is the temporary folder, left empty here.
    m_job = PluginTest::makeJob(m_env->input, "a.pdf", QString(), m_flow.get(), "Automator");
    const QString current = QDir::currentPath();
    QTemporaryDir elsewhere;
    // An empty folder becomes the current one, so a job folder made by mistake under a relative
    // path would show up in it.
    QDir::setCurrent(elsewhere.path());
    Automator plugin;
    TestSupport::LogCapture capture;
    const JobResult result = plugin.executeJob(m_flow.get(), m_job.ticket.get(), m_job.log.get());
    // Restored before the first check: a failing QCOMPARE returns at once and would leave the
    // later tests in a folder that is deleted.
    QDir::setCurrent(current);
    QCOMPARE(result, JobFailed);
    QVERIFY(capture.contains(SevError, "Can't create temporary directory for Automator job"));
    QCOMPARE(TestSupport::entries(elsewhere.path()), QStringList());
    QVERIFY(QFileInfo::exists(m_job.path));
}

void tst_Automator::templatesFromPluginsFolder()
{
    // The templates are looked up in the plug-ins folder, wherever it is
    // set; without them the job fails and stays where it was.
    const QString shipped = AppPaths::pluginsFolder() + QStringLiteral("/dvAutomator");
    QTemporaryDir moved;
    QVERIFY(TestSupport::copyFolder(shipped, moved.filePath(QStringLiteral("dvAutomator"))));
    QTemporaryDir empty;
    // A failing check leaves the function early, so a guard resets the folder. Declared after both
    // temporary folders, it runs before they are deleted.
    const auto restore = qScopeGuard([] { AppPaths::setPluginsFolder(QString()); });

    AppPaths::setPluginsFolder(moved.path());
    QCOMPARE(run(workflow("three"), "a.pdf"), JobFinished);

    AppPaths::setPluginsFolder(empty.path());
    TestSupport::LogCapture capture;
    // The workflow "none" would also fail for lack of results, so the copy message checked next is
    // what shows that the run stopped at the missing template.
    QCOMPARE(run(workflow("none"), "b.pdf"), JobFailed);
    QVERIFY(capture.contains(SevError, "Can't copy '%1' into the Automator job's folder"));
    QVERIFY(QFileInfo::exists(m_job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

// The plug-in object here has started nothing, and both processes must still end: abortWork() goes
// by the application, not by a job of its own.
void tst_Automator::abortKillsEveryAutomator()
{
    PluginTest::ProcessDouble first("Automator");
    PluginTest::ProcessDouble second("Automator");
    QVERIFY(first.running() && second.running());
    Automator plugin;
    QVERIFY(plugin.abortWork("job"));
    QVERIFY(first.waitForEnd(10000));
    QVERIFY(second.waitForEnd(10000));
    QVERIFY(!SystemProcess::checkProcess("Automator"));
}

void tst_Automator::moduleLoadsWithOwnResources()
{
    // Loads the built module as a host program would, instead of using the class linked into this
    // test, so resources missing from the module are noticed.
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN_MODULE));
    auto *plugin = qobject_cast<IDravonPlugin *>(loader.instance());
    // The loader's error text is printed because a null pointer alone would not tell why loading
    // failed.
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    QCOMPARE(plugin->getName(), QString("Automator"));
    QVERIFY(plugin->isReadyForUse());
    QString defaults, injected;
    QVERIFY(plugin->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("<AutomatorWorkflow"));
    // A workflow is a bundle (a folder): the property's chooser picks folders.
    QVERIFY2(defaults.contains("Editor=\"choosefolder\""), qPrintable(defaults));
    // The templates lie beside the module.
    const QString folder = QFileInfo(QStringLiteral(TEST_PLUGIN_MODULE)).absolutePath();
    // Both templates need all three markers, one for each value that threeResultsBecomeThreeJobs()
    // reads back: input folder, output folder and user workflow.
    for (const QString name : {"ExecuteWorkflowTemplate", "ExecuteWorkflowTemplateLeo"}) {
        const QByteArray document =
            readFile(folder + '/' + name + ".workflow/Contents/document.wflow");
        QVERIFY(document.contains("TamselInputFolderParameter_DUMMY_VALUE"));
        QVERIFY(document.contains("TamselOutputFolderParameter_DUMMY_VALUE"));
        QVERIFY(document.contains("TamselUserWorkflowParameter_DUMMY_VALUE"));
    }
}

// The Q_OBJECT class is declared in a .cpp file, so the moc output has to be included below for
// the test to link.
QTEST_MAIN(tst_Automator)
#include "tst_automator.moc"
