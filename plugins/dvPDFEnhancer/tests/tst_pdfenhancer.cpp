/*
 * Runs the plugin's job step against a scripted pdfe and checks where the PDF, the log and the
 * error message end up. Environment variables steer that tool: FAKE_PDFE_SCENARIO picks its
 * behaviour, while FAKE_PDFE_ARGS and FAKE_PDFE_CHILD name files that receive its arguments and a
 * child's process id. init() makes fresh folders; run() builds a flow with separate folders for
 * results, failures and logs, executes one job and leaves it in m_job for the checks; cleanup()
 * takes this down. The variables belong to the whole process, so a test sets them before the job
 * runs.
 */
#include "pdfenhancerplugin.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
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
#include <csignal>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::readFile;

namespace {

// TEST_DATA_DIR has to be a quoted literal, because it is joined with "/pdfe" at compile time.
const QString kTool = QStringLiteral(TEST_DATA_DIR "/pdfe");

// The one entry of a folder (empty when it holds none or several).
QString only(const QString &folder)
{
    const QStringList entries = TestSupport::entries(folder);
    // Callers use the path unchecked: with a missing or a second file it is empty, so their
    // endsWith() checks fail and the count is tested along the way.
    return entries.size() == 1 ? folder + '/' + entries.first() : QString();
}

} // namespace

// One object serves the whole run, so members keep their values from test to test unless init() or
// cleanup() renews them.
class tst_PDFEnhancer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void enhancedFileAndLog();
    void logNameKeepsInnerDots();
    // Not a test of its own: Qt Test calls it to get the rows for the function of the same name
    // without "_data", and runs init() and cleanup() around each row.
    void failedRunGoesToError_data();
    void failedRunGoesToError();
    void floodOfOutputKeepsItsEnd();
    void successWithoutToolLog();
    void noPdfGoesToErrorWithToolLog();
    void noPdfWithoutLogUsesOutput();
    void emptyTargets();
    void timeout();
    void discoveryBesideBundle();
    void fileThatCantBeRunIsRefused();
    void moduleLoadsWithOwnResources();

private:
    JobResult run(const QString &name, const QString &targets = QStringLiteral("/targets/web.pec"));

    // Owns the folders that the paths below point into.
    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_data, m_errors, m_logs;
    PluginTest::Job m_job;
    std::unique_ptr<Flow> m_flow;
    // Kept apart from m_env->temp, which several tests require to be empty after the job; the
    // tool's notes about its arguments and child would spoil that check.
    QTemporaryDir m_args;
};

void tst_PDFEnhancer::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_data = m_env->folder("data");
    m_errors = m_env->folder("errors");
    m_logs = m_env->folder("logs");
    // A scenario set by the previous test would otherwise steer this one, since tests set it and
    // do not clear it.
    qunsetenv("FAKE_PDFE_SCENARIO");
    // The file proves that the tool was started. emptyTargets() relies on its absence, so one left
    // by an earlier test must go.
    QFile::remove(m_args.filePath("args"));
    qputenv("FAKE_PDFE_ARGS", QFile::encodeName(m_args.filePath("args")));
}

void tst_PDFEnhancer::cleanup()
{
    // The job was made with a raw pointer to the flow and with folders of the environment, so it
    // goes first, then the flow, then the folders.
    m_job = PluginTest::Job();
    m_flow.reset();
    m_env.reset();
}

JobResult tst_PDFEnhancer::run(const QString &name, const QString &targets)
{
    // The second value is the id of the folder the connection leads to, as listed in makeFlow()
    // below: "10" is m_data, "11" m_errors and "12" m_logs.
    Connection data{"20", "10"};          // success only
    Connection errors{"21", "11"};        // error only
    errors.success = "No";
    errors.error = "Yes";
    Connection logs{"22", "12"};          // both
    logs.trafficType = "Log";
    logs.error = "Yes";
    // Flow and job are members because the tests look at m_job after the return, when the plugin
    // itself is already gone.
    m_flow = PluginTest::makeFlow("PDFEnhancer",
                                  "<Targets Subtype=\"choosefile\">" + targets + "</Targets>",
                                  {{"10", m_data}, {"11", m_errors}, {"12", m_logs}},
                                  {data, errors, logs});
    // The input holds just "%PDF". The tool's results have other content, so a test can tell the
    // untouched input from an enhanced file.
    m_job = PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(), "PDFEnhancer",
                                "%PDF");
    PDFEnhancerPlugin plugin;
    plugin.setApplicationPath(kTool);
    return plugin.executeJob(m_flow.get(), m_job.ticket.get(), m_job.log.get());
}

void tst_PDFEnhancer::enhancedFileAndLog()
{
    TestSupport::LogCapture capture;
    QCOMPARE(run("brochure.pdf"), JobFinished);
    const QString jobName = QFileInfo(m_job.path).fileName();
    const QString output = m_env->temp + "/PDFEnhancer_" + jobName;
    const QString log = m_env->temp + "/PDFEnhancer__" + m_job.jobId + "_brochure.log";
    // The tool writes one argument per line, so comparing the whole text checks the order and also
    // that no path was split or quoted on its way.
    QCOMPARE(QString::fromUtf8(readFile(m_args.filePath("args"))),
             "-o\n" + output + "\n-f\n/targets/web.pec\n-log\n" + log + "\n" + m_job.path + "\n");
    QCOMPARE(TestSupport::entries(m_data), QStringList(jobName));
    QCOMPARE(readFile(m_data + '/' + jobName), QByteArray("%PDF enhanced by /targets/web.pec\n%%EOF\n"));
    QCOMPARE(readFile(only(m_logs)), QByteArray("pdfe log: ok\n"));
    QVERIFY(only(m_logs).endsWith("_brochure.log"));
    QCOMPARE(TestSupport::entries(m_errors), QStringList());
    QVERIFY(capture.contains(SevInfo, "PDFEnhancer finished processing successfully; result file '%1'",
                             output));
    QVERIFY(capture.contains(SevWarning, "Timeout is not specified; using 24h"));
    // A finished job takes its input away, and both files the tool wrote in the temporary folder
    // have been moved out, not copied.
    QVERIFY(!QFileInfo::exists(m_job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_PDFEnhancer::logNameKeepsInnerDots()
{
    // Only the last suffix is replaced: "a.b.pdf" gives "a.b.log". Cutting at the first dot would
    // give "a.log".
    QCOMPARE(run("a.b.pdf"), JobFinished);
    QVERIFY(readFile(m_args.filePath("args")).contains("/PDFEnhancer__" + m_job.jobId.toUtf8()
                                                      + "_a.b.log\n"));
    QVERIFY2(only(m_logs).endsWith("_a.b.log"), qPrintable(only(m_logs)));
}

void tst_PDFEnhancer::failedRunGoesToError_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("cause"); // "<temp>" stands for the temporary folder
    // A whole result and a failing exit status, and a cut result and a
    // crash: neither is a success.
    QTest::newRow("exit status 3") << "okexit3" << "exit status 3; it said: error: out of memory halfway";
    QTest::newRow("crash") << "crash" << "crashed (signal 11); it said: writing page 2";
    QTest::newRow("exit 1, nothing said") << "exit1silent" << "exit status 1";
    // Exit status 0 alone is not enough: this row and the next expect the result file itself to be
    // examined, first for being empty, then for the %%EOF marker at its end.
    QTest::newRow("empty result, exit 0")
        << "empty" << "its result '<temp>/PDFEnhancer_<job>' is empty";
    QTest::newRow("cut result, exit 0")
        << "cut" << "its result '<temp>/PDFEnhancer_<job>' is cut (no end marker %%EOF)";
    QTest::newRow("a child left running")
        << "orphan"
        << "it left 1 process running; it said: lomvard: the run left 1 process running; it was "
           "stopped";
}

void tst_PDFEnhancer::failedRunGoesToError()
{
    QFETCH(QString, scenario);
    QFETCH(QString, cause);
    qputenv("FAKE_PDFE_SCENARIO", scenario.toUtf8());
    const QString child = m_args.filePath("child");
    // Rows share m_args, so a process id written for an earlier row must not be read as this row's
    // child.
    QFile::remove(child);
    qputenv("FAKE_PDFE_CHILD", QFile::encodeName(child));
    TestSupport::LogCapture capture;
    // A failed tool run still counts as a finished job, because the input has been delivered along
    // the error connection.
    QCOMPARE(run("a.pdf"), JobFinished);
    qunsetenv("FAKE_PDFE_CHILD");
    const QString jobName = QFileInfo(m_job.path).fileName();
    // The folder and the job's name are known only after run(), so the expected text gets them
    // here; rows without these marks stay as they are.
    cause.replace("<temp>", m_env->temp).replace("<job>", jobName);
    QCOMPARE(TestSupport::entries(m_data), QStringList());
    QCOMPARE(TestSupport::entries(m_errors), QStringList(jobName));
    // The error folder gets the original input under the job's name, not the partial result of the
    // tool.
    QCOMPARE(readFile(m_errors + '/' + jobName), QByteArray("%PDF"));
    QVERIFY2(capture.contains(SevError, "PDFEnhancer failed: %1", cause),
             qPrintable(capture.find("PDFEnhancer failed: %1").argument));
    // What the tool started ended with its run.
    const qint64 left = readFile(child).trimmed().toLongLong();
    // Signal 0 sends nothing and only asks whether the process exists. Rows without a child give 0
    // here, and kill(0, 0) would ask about the test's own process group and succeed, hence the
    // guard.
    if (left > 0)
        QVERIFY2(::kill(pid_t(left), 0) != 0, qPrintable(QString::number(left)));
    QVERIFY(!capture.contains(SevInfo, "PDFEnhancer finished processing successfully; result file '%1'"));
    // Nothing the tool wrote stays behind.
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_PDFEnhancer::floodOfOutputKeepsItsEnd()
{
    // 8 MB on each stream: the delivered log holds the end of standard
    // output and says how much was cut; the error names the last words.
    qputenv("FAKE_PDFE_SCENARIO", "flood");
    // The number is in megabytes: 8 means 8388608 bytes on each stream, the figure from which the
    // expected count of cut bytes is derived below.
    qputenv("FAKE_PDFE_FLOOD", "8");
    TestSupport::LogCapture capture;
    QCOMPARE(run("a.pdf"), JobFinished);
    qunsetenv("FAKE_PDFE_FLOOD");
    QCOMPARE(TestSupport::entries(m_data), QStringList());
    QCOMPARE(TestSupport::entries(m_errors).size(), 1);
    const QByteArray delivered = readFile(only(m_logs));
    // The 100 bytes on top leave room for the line that tells how much was cut.
    QVERIFY2(delivered.size() <= OutputTail::kBytes + 100, QByteArray::number(delivered.size()));
    QVERIFY(delivered.startsWith("[" + QByteArray::number(8 * 1024 * 1024 - OutputTail::kBytes)
                                 + " bytes before these were cut]\n"));
    QVERIFY(delivered.endsWith(QByteArray(100, 'o')));
    const LogMessage error = capture.find("PDFEnhancer failed: %1");
    QCOMPARE(error.severity, SevError);
    QVERIFY2(error.argument.size() < 5000, QByteArray::number(error.argument.size()));
    // The ellipsis shows that the quoted words lost their beginning; the end is what must survive.
    QVERIFY(error.argument.startsWith("exit status 1; it said: …"));
    QVERIFY(error.argument.endsWith("last words"));
    // No single message, whatever its severity, may carry the flood into the application's log.
    for (const LogMessage &message : capture.messages())
        QVERIFY(message.argument.size() < 64 * 1024);
}

void tst_PDFEnhancer::successWithoutToolLog()
{
    // The tool wrote the PDF but no log: the PDF is still delivered and the
    // job succeeds.
    qputenv("FAKE_PDFE_SCENARIO", "oknolog");
    TestSupport::LogCapture capture;
    QCOMPARE(run("a.pdf"), JobFinished);
    QCOMPARE(TestSupport::entries(m_logs), QStringList());
    // A missing tool log on success must not be reported as a delivery that went wrong.
    QVERIFY(!capture.contains(SevError, "Failed to place job '%4' in folder '%1'"));
    QVERIFY(!QFileInfo::exists(m_job.path));
}

void tst_PDFEnhancer::noPdfGoesToErrorWithToolLog()
{
    qputenv("FAKE_PDFE_SCENARIO", "failwithlog");
    TestSupport::LogCapture capture;
    QCOMPARE(run("brochure.pdf"), JobFinished);
    const QString jobName = QFileInfo(m_job.path).fileName();
    QCOMPARE(TestSupport::entries(m_data), QStringList());
    QCOMPARE(TestSupport::entries(m_errors), QStringList(jobName));
    QCOMPARE(readFile(m_errors + '/' + jobName), QByteArray("%PDF"));
    // The tool's own log, not its standard output.
    QCOMPARE(readFile(only(m_logs)), QByteArray("pdfe log: damaged\n"));
    // One error with the cause and the tool's last words on standard error.
    QVERIFY(capture.contains(SevError, "PDFEnhancer failed: %1", "exit status 1; it said: stderr text"));
    QVERIFY(!QFileInfo::exists(m_job.path));
    // The job has already gone to the error folder; a copy in the problem folder would mean it was
    // handled twice.
    QCOMPARE(TestSupport::entries(m_env->problem), QStringList());
}

void tst_PDFEnhancer::noPdfWithoutLogUsesOutput()
{
    qputenv("FAKE_PDFE_SCENARIO", "failsilent");
    TestSupport::LogCapture capture;
    QCOMPARE(run("brochure.pdf"), JobFinished);
    QCOMPARE(TestSupport::entries(m_errors).size(), 1);
    QCOMPARE(readFile(only(m_logs)), QByteArray("cannot open target\n"));
    QVERIFY(only(m_logs).endsWith("_brochure.log"));
    // Without words on standard error, those on standard output name the
    // cause.
    QVERIFY(capture.contains(SevError, "PDFEnhancer failed: %1", "exit status 2; it said: cannot open target"));
}

void tst_PDFEnhancer::emptyTargets()
{
    TestSupport::LogCapture capture;
    // Without a target there is nothing to run, so the job fails before the tool starts and the
    // input stays where it was. This differs from a tool that ran and failed, where the job
    // finishes.
    QCOMPARE(run("a.pdf", QString()), JobFailed);
    QVERIFY(capture.contains(SevError, "PDFEnhancer target not specified in properties"));
    QVERIFY(!QFileInfo::exists(m_args.filePath("args")));
    QVERIFY(QFileInfo::exists(m_job.path));
}

void tst_PDFEnhancer::timeout()
{
    qputenv("FAKE_PDFE_SCENARIO", "hang");
    Connection data{"20", "10"};
    // Builds its own flow and job instead of calling run(), because the timeout has to be set on
    // the ticket between making the job and executing it. The flow is declared first and so
    // outlives the job that points to it.
    auto f = PluginTest::makeFlow("PDFEnhancer", "<Targets>/t.pec</Targets>", {{"10", m_data}}, {data});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(),
                                              "PDFEnhancer");
    job.ticket->getActiveAction().setProperty("PluginTimeout", "0.3");
    PDFEnhancerPlugin plugin;
    plugin.setApplicationPath(kTool);
    TestSupport::LogCapture capture;
    const QString child = m_args.filePath("child");
    qputenv("FAKE_PDFE_CHILD", QFile::encodeName(child));
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    qunsetenv("FAKE_PDFE_CHILD");
    QVERIFY(capture.contains(SevError, "PDFEnhancer exceeded timeout and will be aborted"));
    // The tool's child went with it (its whole process group was ended).
    const qint64 pid = readFile(child).trimmed().toLongLong();
    // A missing id would let the next check pass for nothing; this shows the tool had started its
    // child before the time ran out.
    QVERIFY(pid > 0);
    // A killed process that nobody has collected yet keeps its /proc entry, but its cmdline reads
    // empty, so both states count as ended. The end may come a little later, hence the repeated
    // check.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(pid))
                                 || readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).isEmpty(),
                             10000);
    QVERIFY(!capture.contains(SevWarning, "Timeout is not specified; using 24h"));
}

void tst_PDFEnhancer::discoveryBesideBundle()
{
    PluginTest::FakeApplications applications;
    {
        // A new plugin is made for each stage: no application, application without tool,
        // application with tool.
        PDFEnhancerPlugin plugin;
        QVERIFY(!plugin.isReadyForUse());
        QCOMPARE(plugin.getApplicationPath(), QString());
    }
    const QString bundle = applications.registerApplication("com.apago.PDFEnhancer2", "PDF Enhancer",
                                                            "2.0", "PDF Enhancer");
    // The tool is expected next to the bundle, not inside it: a bundle /apps/B gives /apps/pdfe.
    const QString tool = QFileInfo(bundle).absolutePath() + "/pdfe";
    {
        PDFEnhancerPlugin plugin;
        QCOMPARE(plugin.getApplicationPath(), tool);
        QVERIFY(!plugin.isReadyForUse()); // no "pdfe" beside the bundle yet
    }
    QVERIFY(QFile::copy(kTool, tool));
    PDFEnhancerPlugin plugin;
    QVERIFY(plugin.isReadyForUse());
    QVERIFY(plugin.isSettableAppPath());
    // A path set by hand replaces the discovered one even if nothing is there; the plugin does not
    // fall back to the tool it had found.
    plugin.setApplicationPath("/no/pdfe");
    QVERIFY(!plugin.isReadyForUse());
    QVERIFY(!plugin.moveProblemJobOnLogError());
    QCOMPARE(plugin.getTaskCategory(), TaskCategoryExternalProcesses);
}

void tst_PDFEnhancer::fileThatCantBeRunIsRefused()
{
    // "Set path to application..." given a target file: the element is not
    // ready, and the log says why.
    QTemporaryDir dir;
    const QString target = dir.filePath("web.pec");
    // A newly written file has no execute permission, which is what makes it unfit as a tool.
    QVERIFY(TestSupport::writeFile(target, "target"));
    PDFEnhancerPlugin plugin;
    TestSupport::LogCapture capture;
    plugin.setApplicationPath(target);
    QVERIFY(!plugin.isReadyForUse());
    QVERIFY2(capture.contains(SevError, "PDF Enhancer: '" + target + "' can't be run: permission denied"),
             qPrintable(capture.dump()));
    // A folder normally does have the execute bit, so a permission test alone would accept it; it
    // needs its own check and message.
    plugin.setApplicationPath(dir.path());
    QVERIFY(!plugin.isReadyForUse());
    QVERIFY(capture.contains(SevError, "PDF Enhancer: '" + dir.path() + "' can't be run: it is a folder"));
    // A refusal is not final: a good path makes the same object ready again.
    plugin.setApplicationPath(kTool);
    QVERIFY(plugin.isReadyForUse());
}

void tst_PDFEnhancer::moduleLoadsWithOwnResources()
{
    // The other tests use the class directly; this one loads the built module, so it also covers
    // the plugin's metadata and the XML it brings along.
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN_MODULE));
    auto *plugin = qobject_cast<IDravonPlugin *>(loader.instance());
    // When loading fails, instance() is null and so is the cast; the loader's text then tells why.
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    QCOMPARE(plugin->getName(), QString("PDFEnhancer"));
    QString defaults, injected;
    QVERIFY(plugin->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("choosefile|PDF Enhancer targets (*.pec)"));
    QVERIFY(injected.contains("ObjectType=\"PDFEnhancer\""));
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output is included here, after the
// definition.
QTEST_MAIN(tst_PDFEnhancer)
#include "tst_pdfenhancer.moc"
