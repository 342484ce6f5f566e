/*
 * Runs IAdobeConfigurator jobs from start to end against a fake script runner. A typical test
 * builds a flow with one Move connection, a job with a saved ticket and a TestAdobe whose script
 * sections hold directives in JavaScript comments; these tell the runner which files to make, what
 * to answer and how to fail. The test then compares the job result with what is left in the
 * folders, the tickets, the captured log and the runner's own log. The runner's program and log
 * path hold for the whole process, so init() sets them before a test.
 */
#include "core/environment/apppaths.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/applescripthelper.h"
#include "core/plugin/iadobeconfigurator.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::EnvGuard;

namespace {

// The bare message pattern. The log keeps pattern and argument apart, so messages are looked up by
// this text and the value for %1 is compared on its own.
const QString kScriptError = QStringLiteral("Script returned error: %1");

// An Adobe configurator whose custom part writes the directives of the fake
// runner into the script sections. "%TEMP%" and "%INPUT%" in them stand
// for the job's temporary folder and working copy.
class TestAdobe : public IAdobeConfigurator
{
public:
    explicit TestAdobe(const QString &name = QStringLiteral("Photoshop")) : m_name(name)
    {
        m_ready = true;
    }
    QString getName() override { return m_name; }
    QString getShortName() override { return QStringLiteral("Test ") + m_name; }
    // With PSD in capitals, the a.psd row of inputTypes() passes only if the list is matched
    // without regard to case.
    QString getFormatsString() override { return QStringLiteral("pdf,PSD,ai"); }
    // Fixed whatever m_name is, so the InDesign test finds this application name in its tell line
    // too.
    QString getAppleAppName() override { return QStringLiteral("Adobe Photoshop"); }
    // Counts the calls of the hook. Tests expect one call after a failed script as well as after a
    // good one, and none when the script was not started.
    void executionAfterRunScript() override { ++afterRuns; }

    // Notes the call and the paths handed over before it fills in the sections, so a test can
    // check them whatever the result is. A customResult of 0 lets the job go on; with 1 it has to
    // fail before the runner is started.
    int executeJobImplCustomPart(const Flow *, const IJT *, IJTAction, PluginInfo *info,
                                 ILogInterface *) override
    {
        ++calls;
        seenInput = info->inputFile;
        seenTemp = info->tempFolder;
        QString *sections[] = {&info->scriptSection1, &info->scriptSection2,
                               &info->scriptSection3, &info->scriptSection4,
                               &info->scriptSection5, &info->scriptSection6,
                               &info->scriptSection7, &info->scriptSection8,
                               &info->scriptSection9};
        // Entries past the ninth are dropped and sections without an entry stay as they came: a
        // script of three entries fills sections 1 to 3.
        for (int i = 0; i < script.size() && i < 9; ++i)
            *sections[i] = fill(script.at(i), *info);
        // Names the working copy as the file the result takes the place of. The placed file then
        // keeps the job file's full name instead of one built from the result's name.
        if (replaceWorkingCopy)
            info->replaceTarget = info->inputFile;
        info->cleanupPath = cleanupPath;
        return customResult;
    }

    // Works on its own copy of the text, so the script list keeps its placeholders. With the
    // temporary folder /t, "%TEMP%/a.pdf" becomes "/t/a.pdf".
    static QString fill(QString text, const PluginInfo &info)
    {
        return text.replace("%TEMP%", info.tempFolder).replace("%INPUT%", info.inputFile);
    }

    QStringList script; // the sections
    bool replaceWorkingCopy = false;
    // A folder for the base class to remove after a good run. It has to stay when placing fails,
    // as it may hold outputs.
    QString cleanupPath;
    int customResult = 0;
    int calls = 0;
    int afterRuns = 0;
    QString seenInput, seenTemp;

private:
    QString m_name;
};

} // namespace

class tst_AdobeConfigurator : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each row of a data-driven test as well, so a row
    // starts with a new environment and without the runner's log of the row before.
    void init();
    void cleanup();

    void filesGoAsJobAndChildren();
    void jobFolderHoldsTheFiles();
    void replacementKeepsTheJobsName();
    void replacementWithoutResultFile();
    void replacementSavedOntoTheTarget();
    void savedByActionPlacesNothing();
    void savedByActionNeedsItsMarkOnDisk();
    void scriptErrors_data();
    void scriptErrors();
    void quotedResult();
    void inputTypes_data();
    void inputTypes();
    void checks_data();
    void checks();
    void customPartFailure();
    void failedPlacementKeepsSourceAndOutputs();
    void inDesignGetsTheScriptInline();
    void abortStopsTheRunningScript();
    void processEscapeSequences_data();
    void processEscapeSequences();
    void useScriptArguments();
    void applicationDataLister();
    void smallHelpers();

private:
    std::unique_ptr<Flow> flow(const QString &type = QStringLiteral("Photoshop"),
                               const QString &fields = QString());
    // The scripts the runner was given, in order, each closed by a line of four dashes.
    QString fakeLog() const { return QString::fromUtf8(TestSupport::readFile(m_log)); }

    // Held by pointer so that each test gets a new environment, and cleanup() can end it after the
    // temporary folder was checked.
    std::unique_ptr<PluginTest::Environment> m_env;
    std::unique_ptr<EnvGuard> m_logGuard;
    // Lives as long as the test object, so files in it outlast a single test. A test that waits
    // for a file or looks for its absence has to delete the old one first.
    QTemporaryDir m_dir;
    QString m_out;
    QString m_log;
};

void tst_AdobeConfigurator::init()
{
    // The environment comes first, since the output folder is made below its root.
    m_env = std::make_unique<PluginTest::Environment>();
    m_out = m_env->folder("out");
    m_log = m_dir.filePath("runner.log");
    // checks() and customPartFailure() take the mere existence of this file as the sign that a
    // script was run, so a log left by an earlier test would make them fail.
    QFile::remove(m_log);
    m_logGuard = std::make_unique<EnvGuard>("FAKE_OSASCRIPT_LOG", m_log.toUtf8());
    AppleScriptHelper::setProgram(TestSupport::dataFile("fake-osascript"));
}

void tst_AdobeConfigurator::cleanup()
{
    // The JavaScript files and the runner's files are gone.
    QCOMPARE(TestSupport::entries(AppPaths::tempFolder()), QStringList());
    AppleScriptHelper::setProgram(QString());
    m_logGuard.reset();
    m_env.reset();
}

// Builds the flow most tests share: element "1" with the connection "20" of type Move to the
// folder element "10", whose path is m_out. After a good run over it the tests expect the source
// file to be gone from the input folder.
std::unique_ptr<Flow> tst_AdobeConfigurator::flow(const QString &type, const QString &fields)
{
    Connection move("20", "10");
    move.type = "Move";
    auto result = PluginTest::makeFlow(type, fields, {{"10", m_out}}, {move});
    // QVERIFY can't be used here, as its bare return doesn't fit a function with a result. qFatal
    // ends the program rather than hand on a null flow.
    if (!result)
        qFatal("flow does not parse");
    return result;
}

// The runner's answer is a name followed by file paths, separated by "/::/". The name is empty
// here, so the files are placed one by one: the first goes on as the job itself, the second as a
// child job with a prefix of its own.
void tst_AdobeConfigurator::filesGoAsJobAndChildren()
{
    // Declared before the job because the job's log is created with a pointer to the flow. Locals
    // are destroyed in reverse order, so the flow outlives the log.
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "poster.psd", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.cleanupPath = m_env->folder("scratch");
    adobe.script = {"// fake-produce: %TEMP%/a.pdf|first", "// fake-produce: %TEMP%/b.pdf|second",
                    "// fake-result: /::/%TEMP%/a.pdf/::/%TEMP%/b.pdf"};
    TestSupport::LogCapture capture;

    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    // The custom part is given the copy in the temporary folder, under the job file's full name
    // with its prefix, not the file in the input folder.
    QCOMPARE(adobe.seenInput, m_env->temp + "/" + QFileInfo(job.path).fileName());
    QCOMPARE(adobe.afterRuns, 1);
    // With the job id 00ABC, a.pdf is placed as _00ABC_a.pdf.
    const QString first = m_out + "/_" + job.jobId + "_a.pdf";
    QCOMPARE(TestSupport::readFile(first), QByteArray("first"));
    std::unique_ptr<IJT> firstTicket(PluginTest::placedTicket(first));
    QVERIFY(firstTicket && !firstTicket->isChildJob());
    QCOMPARE(firstTicket->getJobId(), job.jobId);
    const QList<OccurrenceFullInfo> history = firstTicket->getOccurenceList("Processed");
    QCOMPARE(history.size(), 1);
    // makeFlow() names a folder element "Folder" and its id, hence "Folder 10" for the element
    // "10".
    QCOMPARE(history.first().OutElement, QStringLiteral("Folder 10"));
    QCOMPARE(history.first().ConnectionType, QStringLiteral("Move"));

    const QStringList placed = TestSupport::entries(m_out);
    QCOMPARE(placed.size(), 2);
    // The child's prefix is generated, so its place in the listing is not known beforehand. The
    // entry that isn't the first file is the child.
    const QString second = placed.at(0) == QFileInfo(first).fileName() ? placed.at(1) : placed.at(0);
    QVERIFY(FileManager::getPrefix(second) != job.jobId);
    QCOMPARE(FileManager::fileNameWithoutPrefix(second), QStringLiteral("b.pdf"));
    std::unique_ptr<IJT> child(PluginTest::placedTicket(m_out + "/" + second));
    QVERIFY(child && child->isChildJob());

    QVERIFY(!QFileInfo::exists(job.path));             // the source is done
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList()); // working copy gone
    QVERIFY(!QFileInfo::exists(adobe.cleanupPath));
    QVERIFY(capture.contains(SevInfo, "Script was successfully executed"));
    // The JavaScript went as a file; the application was hidden afterwards.
    const QString log = fakeLog();
    QVERIFY(log.startsWith("tell application \"Adobe Photoshop\"\nactivate\ndo javascript file \""
                           + AppPaths::tempFolder() + "/Wendro_javascript_"));
    QVERIFY(log.contains("\"\nend tell\n----\ntell application \"System Events\"\nset visible of "
                         "process \"Adobe Photoshop\" to false\nend tell\n----\n"));
}

// A name in front of the first separator gathers the files in one job folder, which carries the
// job's own ticket. With the id 00ABC, "Pages" becomes _00ABC_Pages. Inside it _00ZZZ_p1.pdf loses
// its prefix and p2.pdf keeps its name.
void tst_AdobeConfigurator::jobFolderHoldsTheFiles()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "book.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.script = {"// fake-produce: %TEMP%/_00ZZZ_p1.pdf|one", "// fake-produce: %TEMP%/p2.pdf|two",
                    "// fake-result: Pages/::/%TEMP%/_00ZZZ_p1.pdf/::/%TEMP%/p2.pdf"};
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString folder = m_out + "/_" + job.jobId + "_Pages";
    QCOMPARE(TestSupport::tree(m_out), QStringList({"_" + job.jobId + "_Pages",
                                                    "_" + job.jobId + "_Pages/p1.pdf",
                                                    "_" + job.jobId + "_Pages/p2.pdf"}));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(folder));
    QVERIFY(ticket && !ticket->isChildJob());
    QVERIFY(!QFileInfo::exists(job.path));
}

// The application saves under another name, saved.ai, yet the placed file has to be called like
// the job file, because the result replaces the working copy.
void tst_AdobeConfigurator::replacementKeepsTheJobsName()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "layout.ai", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.replaceWorkingCopy = true;
    adobe.script = {"// fake-produce: %TEMP%/saved.ai|saved again", "// fake-result: /::/%TEMP%/saved.ai"};
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString placed = m_out + "/" + QFileInfo(job.path).fileName();
    // Comparing the whole listing also shows that no second file was placed under the name
    // saved.ai.
    QCOMPARE(TestSupport::entries(m_out), QStringList(QFileInfo(job.path).fileName()));
    QCOMPARE(TestSupport::readFile(placed), QByteArray("saved again"));
    QVERIFY(!QFileInfo::exists(job.path));
}

// The answer is a bare pair of quotes, so it names no file that could replace the working copy.
// The job has to fail rather than pass the unchanged copy on, and the source stays for another
// run.
void tst_AdobeConfigurator::replacementWithoutResultFile()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "layout.ai", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.replaceWorkingCopy = true;
    adobe.script = {"// fake-result: \"\""};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, "Can't find the result file"));
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_AdobeConfigurator::replacementSavedOntoTheTarget()
{
    // The application saved the working copy in place and reports it: the
    // report is the result, not a file to move onto itself.
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "layout.ai", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.replaceWorkingCopy = true;
    // Both directives use %INPUT%, so the result and the file to replace are one path. Deleting
    // the target before moving the result there would destroy the only saved copy.
    adobe.script = {"// fake-produce: %INPUT%|saved in place", "// fake-result: /::/%INPUT%"};
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString placed = m_out + "/" + QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_out), QStringList(QFileInfo(job.path).fileName()));
    QCOMPARE(TestSupport::readFile(placed), QByteArray("saved in place"));
    QVERIFY(!QFileInfo::exists(job.path));
}

// With this SaveAs value a script that answers nothing is a success. Without the field the same
// silence is an error, as the "empty result" row of scriptErrors() shows.
void tst_AdobeConfigurator::savedByActionPlacesNothing()
{
    auto f = flow("Photoshop", "<SaveAs>Saved by action</SaveAs>");
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.psd", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.script = {"// nothing to answer"};
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    QVERIFY(!QFileInfo::exists(job.path));
    // The ticket on disk went with the working copy, its run marked as one
    // whose application saves the result itself (a job found at its input
    // after a kill is parked, not run again).
    const QByteArray saved = TestSupport::readFile(job.ticket->getFileName(true));
    QVERIFY2(saved.contains("IJTState=\"Moved\""), saved.constData());
    QVERIFY2(saved.contains("SavedByApplication=\"Yes\""), saved.constData());
}

void tst_AdobeConfigurator::savedByActionNeedsItsMarkOnDisk()
{
    // Without the mark saved the application does not run: a kill during
    // the run would leave nothing that keeps the job from a second run.
    auto f = flow("Photoshop", "<SaveAs>Saved by action</SaveAs>");
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.psd", m_env->temp, f.get(), "Photoshop");
    const QString tickets = QFileInfo(job.ticket->getFileName(true)).absolutePath();
    // Done after makeJob(), which saves the ticket there. A plain file in the folder's place makes
    // the next save fail without relying on access rights, which would not hold back a run as
    // root.
    QVERIFY(QDir(tickets).removeRecursively());
    QVERIFY(TestSupport::writeFile(tickets, "a file where the tickets' folder was"));
    TestAdobe adobe;
    adobe.script = {"// nothing to answer"};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, QStringLiteral("Can't save the job ticket of '%1'")));
    // The hook's counter and the runner's empty log both show that the script was not started. The
    // working copy has to be removed even so.
    QCOMPARE(adobe.afterRuns, 0);
    QCOMPARE(fakeLog(), QString());
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

// Three ways to fail that share one message. An answer that begins with "ERROR:" is reported
// whole, with its "/::/" still in it, so it must be recognised before the answer is split into
// files.
void tst_AdobeConfigurator::scriptErrors_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("argument");
    QTest::newRow("error text") << "// fake-result: ERROR: no fonts/::/x" << "ERROR: no fonts/::/x";
    // The directive keeps the script from being empty but gives no answer, so the argument of the
    // message is empty too.
    QTest::newRow("empty result") << "// fake-sleep: 0" << "";
    QTest::newRow("failed run") << "// fake-error: Photoshop got an error" << "Photoshop got an error";
}

void tst_AdobeConfigurator::scriptErrors()
{
    QFETCH(QString, script);
    QFETCH(QString, argument);
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.script = {script};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    const LogMessage error = capture.find(kScriptError);
    QCOMPARE(error.severity, SevError);
    QCOMPARE(error.argument, argument);
    // The message has to reach the job's own log as well, where it is kept for the problem job.
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kScriptError);
    QCOMPARE(adobe.afterRuns, 1);
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

// The quotes around the answer have to go before it is split. Left in, the name part would be a
// quote instead of empty, and the last path would end in a quote and match no file.
void tst_AdobeConfigurator::quotedResult()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.script = {"// fake-produce: %TEMP%/q.pdf|q", "// fake-result: \"/::/%TEMP%/q.pdf\""};
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(TestSupport::entries(m_out), QStringList("_" + job.jobId + "_q.pdf"));
}

// The list of formats applies to files that have an extension. A name without one passes, and so
// does a folder whatever it is called: folder.txt is accepted as a folder, while the file a.txt is
// refused.
void tst_AdobeConfigurator::inputTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("listed") << "a.pdf" << false << true;
    QTest::newRow("other case") << "a.psd" << false << true;
    QTest::newRow("no extension") << "plain" << false << true;
    QTest::newRow("not listed") << "a.txt" << false << false;
    QTest::newRow("job folder") << "folder.txt" << true << true;
}

void tst_AdobeConfigurator::inputTypes()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, accepted);
    auto f = flow();
    // A null array tells makeJob() to write no file, which an empty but non-null one would not.
    // The path stays free for the folder made below.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, name, m_env->temp, f.get(), "Photoshop",
                                              folder ? QByteArray() : QByteArray("x"));
    if (folder)
        QVERIFY(QDir().mkpath(job.path + "/inner"));
    TestAdobe adobe;
    adobe.script = {"// fake-produce: %TEMP%/r.pdf|r", "// fake-result: /::/%TEMP%/r.pdf"};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()),
             accepted ? JobFinished : JobFailed);
    QCOMPARE(adobe.calls, accepted ? 1 : 0);
    if (!accepted) {
        // The message carries the path in the temporary folder, not the one in the input folder.
        // The temporary folder has to be empty again afterwards, while the source stays.
        QVERIFY(capture.contains(SevError, "Filetype of input file '%1' is not supported",
                                 m_env->temp + "/" + QFileInfo(job.path).fileName()));
        QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
        QVERIFY(QFileInfo::exists(job.path));
    }
}

// The first column picks the one thing checks() breaks, the second is the bare pattern of the
// expected message, with %1 not filled in.
void tst_AdobeConfigurator::checks_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("message");
    QTest::newRow("no active action") << "action" << "Internal job ticket is corrupt";
    QTest::newRow("element missing") << "element" << "Flow definition is corrupt: missing configurator object";
    QTest::newRow("temporary folder missing") << "temp" << "Temporary folder '%1' does not exist";
    QTest::newRow("no connection") << "connection" << "Configurator has no outgoing connections";
    QTest::newRow("no destination") << "destination"
                                    << "Flow definition is corrupt: missing output folder for configurator";
    QTest::newRow("output folder gone") << "output" << "Backing folder for outgoing connection does not exist";
    QTest::newRow("input missing") << "input" << "Input file '%1' does not exist";
}

// Breaks one precondition of a job that could otherwise run. Faults in the flow have to be in
// place before makeFlow() parses it. Faults in the ticket or on disk come after makeJob(), which
// sets up the action and writes the input file itself.
void tst_AdobeConfigurator::checks()
{
    QFETCH(QString, broken);
    QFETCH(QString, message);
    // The flow has no element "99", so this connection leads nowhere.
    Connection move("20", broken == "destination" ? "99" : "10");
    move.type = "Move";
    QList<Connection> connections;
    if (broken != "connection")
        connections << move;
    auto f = PluginTest::makeFlow("Photoshop", QString(), {{"10", m_out}}, connections);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    // The action works as a handle on the ticket's own one, as makeJob() relies on too. Properties
    // set through it below are what executeJob() finds in job.ticket.
    IJTAction action = job.ticket->getActiveAction();
    if (broken == "action")
        job.ticket->setActiveActionId("9");
    else if (broken == "element")
        action.setProperty("ObjectId", "42");
    else if (broken == "temp")
        action.setProperty("TempServerFolder", m_env->root.filePath("gone"));
    else if (broken == "output")
        QVERIFY(QDir(m_out).removeRecursively());
    else if (broken == "input")
        QFile::remove(job.path);
    TestAdobe adobe;
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QCOMPARE(capture.find(message).severity, SevError);
    QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, message);
    // Whatever is broken, the job has to stop before the custom part, and the runner must not have
    // written a log.
    QCOMPARE(adobe.calls, 0);
    QVERIFY(!QFileInfo::exists(m_log));
}

// The working copy already exists when the custom part runs, so a failure there has to clear the
// temporary folder as well as keep the source.
void tst_AdobeConfigurator::customPartFailure()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.customResult = 1;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(!QFileInfo::exists(m_log)); // the runner was not asked
}

void tst_AdobeConfigurator::failedPlacementKeepsSourceAndOutputs()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    adobe.cleanupPath = m_env->folder("made");
    // The folders "jobtemp" and "made" lie side by side below the root, so %TEMP%/../made is the
    // folder to clean up. The answer reports two files but only one.pdf is produced, so placing
    // has to fail on missing.pdf.
    adobe.script = {"// fake-produce: %TEMP%/../made/one.pdf|one",
                    "// fake-result: /::/%TEMP%/../made/one.pdf/::/%TEMP%/../made/missing.pdf"};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, "Failed to place job '%4' in folder '%1'"));
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(adobe.cleanupPath)); // may hold outputs: kept
    // The files go out together or not at all: the one made stays where the
    // application put it, and the job kept makes it once when run again.
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    QCOMPARE(TestSupport::readFile(adobe.cleanupPath + "/one.pdf"), QByteArray("one"));
}

// Here the script travels as a string inside the AppleScript instead of as a file, so its quotes
// and backslashes are escaped once more. The tests follow them on the way out, in the runner's
// log, and back, in the file produced.
void tst_AdobeConfigurator::inDesignGetsTheScriptInline()
{
    auto f = flow("InDesign");
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "InDesign");
    TestAdobe adobe("InDesign");
    adobe.script = {"var s = \"quoted \\\\ text\";",
                    "// fake-produce: %TEMP%/id.pdf|made by \"InDesign\" \\ here",
                    "// fake-result: /::/%TEMP%/id.pdf"};
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    // The quotes and the single backslash arrive as they were written, so the extra escaping was
    // undone without loss.
    QCOMPARE(TestSupport::readFile(m_out + "/_" + job.jobId + "_id.pdf"),
             QByteArray("made by \"InDesign\" \\ here"));
    const QString log = fakeLog();
    // Each quote of the script gains a backslash and its two backslashes become four, while the
    // line break after the statement stays a real one.
    QVERIFY(log.startsWith("tell application \"Adobe Photoshop\"\nactivate\ndo script \"var s = "
                           "\\\"quoted \\\\\\\\ text\\\";\n"));
    QVERIFY(log.contains("\" language javascript\nend tell\n----\n"));
    // The step that hides the application, seen in filesGoAsJobAndChildren(), must not follow
    // here.
    QVERIFY(!log.contains("System Events"));
    QVERIFY(capture.contains(SevDebug, "Leopard, no matter what environment has been chosen"));
}

// executeJob() blocks this thread until the script ends, so the abort has to come from a second
// one.
void tst_AdobeConfigurator::abortStopsTheRunningScript()
{
    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestAdobe adobe;
    // With no script running there is nothing to stop, and the call has to say so.
    QVERIFY(!adobe.abortWork("job thread"));
    const QString pidFile = m_dir.filePath("pid");
    QFile::remove(pidFile);
    adobe.script = {"// fake-pid: " + pidFile, "// fake-sleep: 60"};
    // A plain bool is enough: the watchdog writes it, and it is read only after wait() has seen
    // that thread end.
    bool aborted = false;
    std::unique_ptr<QThread> watchdog(QThread::create([&] {
        // Waits until the runner has written its pid, for 1200 rounds of 25 ms, about 30 seconds
        // at most. An abort before the script runs would return false like the call above.
        for (int i = 0; i < 1200 && TestSupport::readFile(pidFile).isEmpty(); ++i)
            QThread::msleep(25);
        aborted = adobe.abortWork("job thread");
    }));
    watchdog->start();
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(watchdog->wait(60000));
    QVERIFY(aborted);
    QVERIFY(capture.contains(SevError, kScriptError, "Script was aborted"));
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_AdobeConfigurator::processEscapeSequences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("plain") << "abc" << "abc";
    // Backslashes have to be doubled before quotes are escaped: a\"b gives a\\\"b. In the other
    // order the backslash added for the quote would be doubled as well, giving a\\\\"b.
    QTest::newRow("backslash first") << "a\\\"b" << "a\\\\\\\"b";
    // Both kinds of quotes are escaped, so the text fits into a JavaScript literal of either kind.
    QTest::newRow("quotes") << "it's \"x\"" << "it\\'s \\\"x\\\"";
    // Each control character turns into two, a backslash and its letter, so a text with line
    // breaks stays on one line of the script.
    QTest::newRow("controls") << QString("l\nr\rb\bf\ft\tv\v") << "l\\nr\\rb\\bf\\ft\\tv\\v";
}

void tst_AdobeConfigurator::processEscapeSequences()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(IAdobeConfigurator::processEscapeSequences(text), escaped);
}

// The fields are found by their number and the suffix passed in, "ForOpen", and become five
// assignments. Arg4ForOpen is left out of the flow and must still give an empty $arg4, so that a
// script can use the variable.
void tst_AdobeConfigurator::useScriptArguments()
{
    // The "%3" is there to come through as plain text. Filling a template with one arg() call
    // after another would take it for a place marker and put a later argument in its place.
    auto f = flow("Photoshop", "<Arg1ForOpen>say \"hi\"</Arg1ForOpen><Arg2ForOpen>%3</Arg2ForOpen>"
                               "<Arg3ForOpen>two\nlines</Arg3ForOpen><Arg5ForOpen>c:\\x</Arg5ForOpen>");
    TestAdobe adobe;
    QCOMPARE(adobe.getUseScriptArguments(f->getFlowObject("1"), "ForOpen", nullptr, nullptr),
             QStringLiteral("$arg1 = \"say \\\"hi\\\"\";\n$arg2 = \"%3\";\n$arg3 = \"two\\nlines\";\n"
                            "$arg4 = \"\";\n$arg5 = \"c:\\\\x\";\n"));
}

// The answer is split at commas and empty entries are dropped, so "Alpha,,Beta," gives two names.
// The first call also shows that the lister works without a job log.
void tst_AdobeConfigurator::applicationDataLister()
{
    TestAdobe adobe;
    const QString script = m_dir.filePath("list.jsx");
    TestSupport::writeFileOrFail(script, "// fake-result: Alpha,,Beta,");
    QCOMPARE(adobe.applicationDataLister(script, nullptr), QStringList({"Alpha", "Beta"}));

    auto f = flow();
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(), "Photoshop");
    TestSupport::LogCapture capture;
    QCOMPARE(adobe.applicationDataLister(m_dir.filePath("none.jsx"), job.log.get()), QStringList());
    const LogMessage unread = capture.find("Error reading file '%4' from folder '%3'");
    QCOMPARE(unread.severity, SevError);
    // File name and folder are kept in separate fields of the message, for its %4 and %3.
    QCOMPARE(unread.outfile, QStringLiteral("none.jsx"));
    QCOMPARE(unread.outfolder, m_dir.path());

    // This answer has no comma, so without the check for an error it would pass for a list with
    // one entry.
    TestSupport::writeFileOrFail(script, "// fake-result: ERROR: not running");
    QCOMPARE(adobe.applicationDataLister(script, job.log.get()), QStringList());
    QVERIFY(capture.contains(SevError, kScriptError, "ERROR: not running"));
}

// Called on the base class itself, both look-ups return an empty string for the name given.
void tst_AdobeConfigurator::smallHelpers()
{
    QCOMPARE(IAdobeConfigurator::getScriptDirPath(), QDir(AppPaths::pluginsFolder()).absolutePath());
    QCOMPARE(IAdobeConfigurator::getFileName("High Quality Print"), QString());
    QCOMPARE(IAdobeConfigurator::getDisplayName("High Quality Print"), QString());
}

// Supplies main() with an application object. The moc include below is needed because the Q_OBJECT
// class is declared in a source file, not in a header.
QTEST_MAIN(tst_AdobeConfigurator)
#include "tst_adobeconfigurator.moc"
