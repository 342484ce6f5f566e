/*
 * Runs whole jobs through IConfigurator::executeJob() and checks where the job, its outputs, its
 * log and its tickets end up. TestConfigurator supplies the custom part: it writes the data files
 * a test asks for and reports a level, and the base class then selects connections by level and
 * traffic type, places the files and deals with the input. A test builds a flow with flow(), makes
 * a job in the input folder, executes it and compares the folders on disk with what is expected.
 * The job's way to the problem jobs has two routes: executeJob() itself for the error level, and
 * finalizeJobExecution() for a run that failed.
 */
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/files/filehandler.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtproblemwait.h"
#include "core/plugin/iconfigurator.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <memory>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::writeFileOrFail;

namespace {

// These texts are matched with their placeholders unfilled, as the log capture keeps the message
// text and its argument apart.
const QString kPlaced = QStringLiteral("Job '%4' was placed in folder '%1'");
const QString kPlaceFailed = QStringLiteral("Failed to place job '%4' in folder '%1'");
// With the system's reason as its argument.
const QString kPlaceFailedFor = QStringLiteral("Failed to place job '%4' in folder '%3': %1");

// A configurator whose custom part produces what the test asks for.
class TestConfigurator : public IConfigurator
{
public:
    TestConfigurator() { m_ready = true; }
    QString getName() override { return QStringLiteral("Conf"); }
    QString getShortName() override { return QStringLiteral("Test configurator"); }

    JobResult executeJobImplCustomPart(const Flow *, const IJT *, IJTAction action,
                                       CustomPartOutput *output, ILogInterface *) override
    {
        ++calls;
        seenInput = output->inputFile;
        seenTemp = output->tempFolder;
        seenElement = output->element.getProperty(QStringLiteral("Id"));
        seenAction = action.getProperty(QStringLiteral("ObjectId"));
        const QString folder = outputFolder.isEmpty() ? output->tempFolder : outputFolder;
        // The job goes in before the made files, so it is the first output, the one that can keep
        // the job's identity.
        if (inputAsOutput) {
            output->dataFiles.append(output->inputFile);
            output->dataFileNames.append(QFileInfo(output->inputFile).fileName());
        }
        for (int i = 0; i < outputs.size(); ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("out%1.dat").arg(i));
            writeFileOrFail(path, outputs.at(i).toUtf8());
            output->dataFiles.append(path);
            // dataFiles and dataFileNames run in parallel and must grow together. Without an entry
            // in names the job's own file name is used, so two outputs ask for the same target
            // name and the base class has to tell them apart.
            output->dataFileNames.append(names.value(i, QFileInfo(output->inputFile).fileName()));
        }
        // Level, log and files are filled in whatever result is returned, so
        // customPartResultIsReturned() can show that the base class ignores them when the result
        // is not JobFinished.
        output->resultLevel = level;
        output->logData = logData;
        output->removeFiles = removeFiles;
        return result;
    }

    QStringList outputs;  // content of each data file
    QStringList names;    // its name in the target folder (default: the job's)
    QString outputFolder; // where outputs are made (default: the temporary folder)
    bool inputAsOutput = false; // the job itself is handed back as the first output (in place)
    // The data rows use the numbers directly: 0 success, 1 warning, 2 error, 3 handled.
    int level = LogFileSuccess;
    // Empty means that there is no log: log connections then get no file at all.
    QByteArray logData;
    // Files or whole folders to delete after a successful run. After a failed placement they stay.
    QStringList removeFiles;
    JobResult result = JobFinished;
    int calls = 0;
    QString seenInput, seenTemp, seenElement, seenAction;
};

// Puts each "Processed" entry of a ticket into one comparable line, for example "Conf|Folder
// 10|Traffic-data|1" for module, target, traffic type and success level.
QStringList occurrenceTexts(const IJT &ticket)
{
    QStringList texts;
    for (const OccurrenceFullInfo &o : ticket.getOccurenceList(QStringLiteral("Processed")))
        texts << QStringLiteral("%1|%2|%3|%4").arg(o.Module, o.OutElement, o.ConnectionType)
                     .arg(o.SuccessLevel);
    return texts;
}

} // namespace

class tst_Configurator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void twoOutputsOnOneSuccessConnection();
    void sameOutputOnTwoConnections();
    void connectionPermissions_data();
    void connectionPermissions();
    void levelsSelectConnections_data();
    void levelsSelectConnections();
    void handledOutputIsLeftAlone();
    void noOutgoingConnectionKeepsTheJob();
    void errorLevelMovesInputToProblemJobs();
    void errorLevelJobThatCantBeParkedFails();
    void logFileAndDatasetOnLogConnections();
    void emptyLogDataPlacesNoLog();
    void dataWithLogWithoutDatasetName();
    void failedPlacementKeepsJobAndOutputs_data();
    void failedPlacementKeepsJobAndOutputs();
    void logFileThatCantBeCreatedFailsTheJob();
    void nameOutsideTheFolderIsRefused();
    void inputChecks_data();
    void inputChecks();
    void customPartResultIsReturned();
    void removeFilesAndKeepInput();
    void inputHandedBackAsOutput_data();
    void inputHandedBackAsOutput();

private:
    // Builds a flow around one configurator. A connection such as {"20", "10"} has the id 20 and
    // leads to the folder with the id 10; with no folders given, 10 is m_out and 11 is m_out2.
    std::unique_ptr<Flow> flow(const QList<Connection> &connections,
                               const QList<QPair<QString, QString>> &folders = {});

    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_out;  // folder "10"
    QString m_out2; // folder "11"
};

void tst_Configurator::init()
{
    m_env = std::make_unique<PluginTest::Environment>();
    m_out = m_env->folder("out");
    m_out2 = m_env->folder("out2");
}

void tst_Configurator::cleanup()
{
    m_env.reset();
}

std::unique_ptr<Flow> tst_Configurator::flow(const QList<Connection> &connections,
                                             const QList<QPair<QString, QString>> &folders)
{
    QList<QPair<QString, QString>> all = folders;
    if (all.isEmpty())
        all = {{"10", m_out}, {"11", m_out2}};
    auto result = PluginTest::makeFlow("Conf", QString(), all, connections);
    // QVERIFY returns without a value, which this function can't do, so a flow that doesn't parse
    // ends the whole program.
    if (!result)
        qFatal("flow does not parse");
    return result;
}

void tst_Configurator::twoOutputsOnOneSuccessConnection()
{
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "report.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    // Both outputs get the job's file name and go to the same folder, so they would collide if the
    // second were not given a prefix of its own.
    conf.outputs = {"first", "second"};
    TestSupport::LogCapture capture;

    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    const QString jobName = QFileInfo(job.path).fileName();
    const QStringList placed = TestSupport::entries(m_out);
    // The size is checked first because the code below takes entries 0 and 1.
    QCOMPARE(placed.size(), 2);
    // The first keeps the job's name and ticket.
    const QString first = m_out + '/' + jobName;
    QCOMPARE(TestSupport::readFile(first), QByteArray("first"));
    std::unique_ptr<IJT> firstTicket(PluginTest::placedTicket(first));
    QVERIFY(firstTicket);
    QCOMPARE(firstTicket->getJobId(), job.jobId);
    QVERIFY(!firstTicket->isChildJob());
    QCOMPARE(firstTicket->getState(), IJTStateMoved);
    QCOMPARE(firstTicket->getActiveFileName(), first);
    QCOMPARE(occurrenceTexts(*firstTicket), QStringList("Conf|Folder 10|Traffic-data|1"));
    // The second gets a new prefix and a child ticket.
    QString second = placed.at(0) == jobName ? placed.at(1) : placed.at(0);
    // The prefix is the job id. A shared prefix would make the two files one job to whoever picks
    // them up.
    QVERIFY(FileManager::getPrefix(second) != job.jobId);
    QCOMPARE(FileManager::fileNameWithoutPrefix(second), QStringLiteral("report.pdf"));
    second = m_out + '/' + second;
    QCOMPARE(TestSupport::readFile(second), QByteArray("second"));
    std::unique_ptr<IJT> secondTicket(PluginTest::placedTicket(second));
    QVERIFY(secondTicket);
    QVERIFY(secondTicket->isChildJob());
    // The child's ticket points back to the first copy through the ticket name built from the
    // original job id.
    QCOMPARE(secondTicket->getParentIJTName(), job.jobId + ".ijt");
    QCOMPARE(occurrenceTexts(*secondTicket), QStringList("Conf|Folder 10|Traffic-data|1"));

    // The input and the outputs in the temporary folder are gone.
    QVERIFY(!QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
    // One message for each placed file, not one for the run.
    QCOMPARE(capture.operations(SevInfo).count(kPlaced), 2);
    QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
    QVERIFY2(capture.operations(SevError).isEmpty(), qPrintable(capture.dump()));
    // Once the run is over, neither file may still be marked as one to skip.
    QVERIFY(!FileManager::instance()->shouldSkip(first));
    QVERIFY(!FileManager::instance()->shouldSkip(second));
    QCOMPARE(conf.seenInput, job.path);
    QCOMPARE(conf.seenTemp, m_env->temp);
    QCOMPARE(conf.seenElement, QStringLiteral("1"));
    QCOMPARE(conf.seenAction, QStringLiteral("1"));
}

// One output on two connections counts as two copies: the copy on the first connection keeps the
// job's name, and the other becomes a child job just like a second output.
void tst_Configurator::sameOutputOnTwoConnections()
{
    auto f = flow({{"20", "10"}, {"21", "11"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    const QString jobName = QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_out), QStringList(jobName));
    const QStringList second = TestSupport::entries(m_out2);
    QCOMPARE(second.size(), 1);
    QVERIFY(second.first() != jobName);
    std::unique_ptr<IJT> child(PluginTest::placedTicket(m_out2 + '/' + second.first()));
    QVERIFY(child);
    QVERIFY(child->isChildJob());
}

void tst_Configurator::connectionPermissions_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("availableFor");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("carries");
    QTest::newRow("all kinds") << "Yes" << "" << 0 << "Data with log" << true;
    // The traffic kind is compared without regard to case, and the list is split at semicolons. An
    // empty list, as in the row above, admits all kinds.
    QTest::newRow("listed, other case") << "Yes" << "log;Data" << 0 << "Log" << true;
    QTest::newRow("listed second") << "Yes" << "log;Data" << 0 << "data" << true;
    QTest::newRow("not listed") << "Yes" << "log;Data" << 0 << "Data with log" << false;
    // ";Log;" splits into an empty part, Log and another empty part. The empty parts must not
    // count as "all kinds", which the next row shows with Data being refused.
    QTest::newRow("empty parts kept") << "Yes" << ";Log;" << 0 << "Log" << true;
    QTest::newRow("empty parts, other kind") << "Yes" << ";Log;" << 0 << "Data" << false;
    // Unlike the kind, the level's value is case-sensitive: "yes" does not switch the connection
    // on.
    QTest::newRow("level value is exact") << "yes" << "" << 0 << "Data" << false;
    QTest::newRow("level off") << "No" << "" << 0 << "Data" << false;
    QTest::newRow("warning level") << "Yes" << "" << 1 << "Data" << true;
    QTest::newRow("error level") << "Yes" << "Data" << 2 << "Data" << true;
    // The level 3 row switches Success on in the test below, and still nothing is carried: handled
    // output has no connection of its own and doesn't fall back to another level's.
    QTest::newRow("handled level") << "Yes" << "" << 3 << "Data" << false;
}

// Asks checkConnectionPermissions() directly, without running a job, so a failing row points to
// the rule and not to the placement.
void tst_Configurator::connectionPermissions()
{
    QFETCH(QString, value);
    QFETCH(QString, availableFor);
    QFETCH(int, level);
    QFETCH(QString, kind);
    QFETCH(bool, carries);
    Connection c{"20", "10"};
    c.success = c.warning = c.error = "No";
    // The level under test gets the value; the others stay off.
    const QString field = level == 1 ? "Warning" : level == 2 ? "Error" : "Success";
    if (field == "Success") {
        c.success = value;
        c.successFor = availableFor;
    } else if (field == "Warning") {
        // The list of kinds is not passed on here; the warning row leaves it empty.
        c.warning = value;
    } else {
        c.error = value;
        c.errorFor = availableFor;
    }
    auto f = flow({c});
    TestConfigurator conf;
    QCOMPARE(conf.checkConnectionPermissions(f->getFlowObject("20"), LogFileRes(level), kind),
             carries);
}

void tst_Configurator::levelsSelectConnections_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("inFirst");  // folder 10: Success connection
    QTest::addColumn<QStringList>("inSecond"); // folder 11: Error connection
    // Only the lengths of the lists are compared, so "x" just stands for one file.
    QTest::newRow("success") << 0 << QStringList{"x"} << QStringList();
    // Neither connection is switched on for warnings, so both folders stay empty.
    QTest::newRow("warning") << 1 << QStringList() << QStringList();
}

// A level that no connection takes: the job is gone, and the warning names
// it, the element and the level.

void tst_Configurator::levelsSelectConnections()
{
    QFETCH(int, level);
    QFETCH(QStringList, inFirst);
    QFETCH(QStringList, inSecond);
    Connection success{"20", "10"};
    Connection error{"21", "11"};
    error.success = "No";
    error.error = "Yes";
    auto f = flow({success, error});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "x", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.level = level;
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(TestSupport::entries(m_out).size(), inFirst.size());
    QCOMPARE(TestSupport::entries(m_out2).size(), inSecond.size());
    // The input goes in both rows, whether or not its output found a connection.
    QVERIFY(!QFileInfo::exists(job.path));
    const QString discarded = QStringLiteral("Job '%1' is discarded: element 'Configurator' has no "
                                             "outgoing connection for the level Warning")
                                  .arg(QFileInfo(job.path).fileName());
    // One comparison covers both directions: the warning must be logged when nothing was placed,
    // and must be absent when something was.
    QCOMPARE(capture.contains(SevWarning, discarded), inFirst.isEmpty() && inSecond.isEmpty());
}

void tst_Configurator::noOutgoingConnectionKeepsTheJob()
{
    // Results with nowhere to go: the job stays whole for the problem jobs,
    // its results unplaced, and the log says why.
    auto f = flow({});
    // The contrast with levelsSelectConnections() matters: connections that merely don't match the
    // level discard the job and finish, while a configurator with no connection at all fails and
    // keeps it.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(capture.contains(SevError, "Configurator has no outgoing connections"));
    QCOMPARE(TestSupport::entries(m_out), QStringList());
}

void tst_Configurator::handledOutputIsLeftAlone()
{
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    // This level says that the custom part has dealt with everything. The connection would take
    // the data at the success level, but here nothing is placed or removed.
    conf.level = LogFileHandled;
    conf.logData = "log";
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    // Finding out0.dat alone also shows that no log file was made, although logData is set.
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList("out0.dat"));
}

void tst_Configurator::errorLevelMovesInputToProblemJobs()
{
    Connection error{"20", "10"};
    error.success = "No";
    error.error = "Yes";
    auto f = flow({error});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.level = LogFileError;
    // The run counts as finished although the level is error: the custom part did its work and
    // reported a bad job.
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString name = QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_out), QStringList(name));
    QVERIFY(!QFileInfo::exists(job.path));
    // The output and the parked input bear the same name in two folders. The move happens within
    // executeJob(), with no call of finalizeJobExecution().
    QVERIFY(QFileInfo::exists(m_env->problem + "/Proofs/" + name));
}

void tst_Configurator::errorLevelJobThatCantBeParkedFails()
{
    // The problem jobs folder is out of reach: the job stays where it is,
    // its output placed once, and fails bound for the problem jobs; the job
    // frame does not try the move a second time.
    Connection error{"20", "10"};
    error.success = "No";
    error.error = "Yes";
    auto f = flow({error});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.level = LogFileError;
    TestSupport::LogCapture capture;
    const QString missing = QStringLiteral("Problem jobs folder '%3' does not exist");
    FileHandler::setProblemFolder(m_env->problem + "/out of reach");
    const JobResult result = conf.executeJob(f.get(), job.ticket.get(), job.log.get());
    const bool parked = conf.finalizeJobExecution(result, job.log.get(), f.get(), job.ticket.get());
    // The problem folder is a process-wide setting and a failing QCOMPARE returns at once, so it
    // is restored before the first check. The results are kept in locals for that reason.
    FileHandler::setProblemFolder(m_env->problem);
    QCOMPARE(result, JobFailed);
    QVERIFY(!parked);
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_out), QStringList(QFileInfo(job.path).fileName()));
    QVERIFY(TestSupport::entries(m_env->problem + "/Proofs").isEmpty());
    // The ticket itself records where the job is bound for, so the intent survives the failed
    // move.
    QVERIFY(boundForProblemJobs(job.ticket.get(), nullptr));
    // Both executeJob() and finalizeJobExecution() have run by now. A count of 2 would mean that
    // the second one tried the move again.
    QCOMPARE(capture.operations(SevError).count(missing), 1);
}

void tst_Configurator::logFileAndDatasetOnLogConnections()
{
    Connection logConnection{"20", "10"};
    logConnection.trafficType = "Log";
    Connection withLog{"21", "11"};
    withLog.trafficType = "Data with log";
    withLog.datasetName = "Report";
    auto f = flow({logConnection, withLog});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "report.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.logData = "all checks passed\n";
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);

    // The log pass comes first here (no data connection): the log file is
    // the first copy and keeps the job's identity.
    const QString logName = "_" + job.jobId + "_report.log";
    QCOMPARE(TestSupport::entries(m_out), QStringList(logName));
    QCOMPARE(TestSupport::readFile(m_out + '/' + logName), QByteArray("all checks passed\n"));
    std::unique_ptr<IJT> logTicket(PluginTest::placedTicket(m_out + '/' + logName));
    QVERIFY(logTicket && !logTicket->isChildJob());
    QCOMPARE(occurrenceTexts(*logTicket), QStringList("Conf|Folder 10|Traffic-log|1"));

    const QStringList withLogFiles = TestSupport::entries(m_out2);
    QCOMPARE(withLogFiles.size(), 1);
    std::unique_ptr<IJT> dataTicket(PluginTest::placedTicket(m_out2 + '/' + withLogFiles.first()));
    // The log file took the job's identity, so the data file is the second copy and carries a
    // child ticket, although it is the actual output.
    QVERIFY(dataTicket && dataTicket->isChildJob());
    // On a "Data with log" connection the log travels inside the ticket as a dataset under the
    // connection's dataset name, and no separate log file appears in the folder.
    QCOMPARE(dataTicket->getAllDatasetTags(), QStringList("Report"));
    QVERIFY(capture.contains(SevInfo, "Attached log file to job as metadata dataset '%1'", "Report"));
    QCOMPARE(occurrenceTexts(*dataTicket), QStringList("Conf|Folder 11|Traffic-datawithlog|1"));
    // The log file in the temporary folder is gone.
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_Configurator::emptyLogDataPlacesNoLog()
{
    Connection logConnection{"20", "10"};
    logConnection.trafficType = "Log";
    Connection data{"21", "11"};
    auto f = flow({logConnection, data});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    // logData stays empty. The log connection is then passed over without an error, not given an
    // empty file, and the data still reaches its own folder.
    conf.outputs = {"data"};
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    QCOMPARE(TestSupport::entries(m_out2).size(), 1);
}

void tst_Configurator::dataWithLogWithoutDatasetName()
{
    Connection withLog{"20", "10"};
    // The connection asks for a log but names no dataset to hold it. The data is placed all the
    // same, with nothing attached, and the job finishes.
    withLog.trafficType = "Data with log";
    auto f = flow({withLog});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.logData = "log";
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QStringList placed = TestSupport::entries(m_out);
    QCOMPARE(placed.size(), 1);
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(m_out + '/' + placed.first()));
    QVERIFY(ticket);
    QCOMPARE(ticket->getAllDatasetTags(), QStringList());
}

void tst_Configurator::failedPlacementKeepsJobAndOutputs_data()
{
    QTest::addColumn<QString>("firstFolder");  // "-": the connection points nowhere
    QTest::addColumn<QString>("secondFolder"); // empty: no second connection
    QTest::addColumn<QString>("message");
    QTest::newRow("folder missing on disk") << "missing" << "" << kPlaceFailedFor;
    // The first folder is usable, so this row shows that a failure on the second connection also
    // keeps the first folder empty.
    QTest::newRow("second of two fails") << "ok" << "missing" << kPlaceFailedFor;
    // "-" leads the connection to the id 99, which no folder in the flow has, so the failure comes
    // from the flow and not from the disk.
    QTest::newRow("no destination element")
        << "-" << "" << "Flow definition is corrupt: missing output folder for configurator";
}

void tst_Configurator::failedPlacementKeepsJobAndOutputs()
{
    QFETCH(QString, firstFolder);
    QFETCH(QString, secondFolder);
    QFETCH(QString, message);
    const auto path = [this](const QString &which) {
        // "-" also ends up at the missing path here. That does no harm, since its connection leads
        // past folder 10.
        return which == "ok" ? m_out : m_env->root.filePath("missing");
    };
    QList<QPair<QString, QString>> folders{{"10", path(firstFolder)}};
    QList<Connection> connections{Connection("20", firstFolder == "-" ? "99" : "10")};
    if (!secondFolder.isEmpty()) {
        folders.append({"11", path(secondFolder)});
        connections.append(Connection("21", "11"));
    }
    auto f = flow(connections, folders);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    // The output itself is listed for removal, so its survival below shows that a failed run skips
    // this clean-up.
    conf.removeFiles = {m_env->temp + "/out0.dat"};
    TestSupport::LogCapture capture;

    const JobResult result = conf.executeJob(f.get(), job.ticket.get(), job.log.get());

    QCOMPARE(result, JobFailed);
    QVERIFY2(capture.contains(SevError, message), qPrintable(capture.dump()));
    // Only the rows that fail on disk carry a system reason; the corrupt flow is reported without
    // one.
    if (message == kPlaceFailedFor)
        QCOMPARE(capture.find(message).argument, QStringLiteral("No such file or directory"));
    // The outputs of the run go out together or not at all.
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    // The job and its output stay.
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::readFile(m_env->temp + "/out0.dat"), QByteArray("data"));
    // A missing target folder must not be created just to make the placement succeed.
    QVERIFY(!QFileInfo::exists(m_env->root.filePath("missing")));

    // The engine's last step moves the failed job to the problem jobs folder.
    conf.finalizeJobExecution(result, job.log.get(), f.get(), job.ticket.get());
    // Until this point the job lay in the input folder: executeJob() leaves a failed job in place,
    // and only the final step moves it.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(QFileInfo::exists(m_env->problem + "/Proofs/" + QFileInfo(job.path).fileName()));
}

void tst_Configurator::logFileThatCantBeCreatedFailsTheJob()
{
    Connection logConnection{"20", "10"};
    logConnection.trafficType = "Log";
    auto f = flow({logConnection});
    // The job's name just fits; the log file's name ("Conf_" + base +
    // ".log") is too long for the file system.
    const QString base(242, QLatin1Char('b'));
    // ".log" is as long as ".pdf", so the log's name is longer than the job's by the five
    // characters of "Conf_". With an id of n characters the job's name has 2 + n + 242 + 4 = 248 +
    // n characters, so under a limit of 255 the job fits and the log does not for n from 3 to 7.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, base + ".pdf", m_env->temp, f.get());
    // Without this check, a job that could not be created would make the test fail for the wrong
    // reason.
    QVERIFY(QFileInfo::exists(job.path));
    TestConfigurator conf;
    conf.outputs = {"data"};
    conf.logData = "log";
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    const LogMessage error = capture.find("Error creating log file '%1'");
    QCOMPARE(error.severity, SevError);
    QCOMPARE(error.argument,
             m_env->temp + "/Conf_" + QFileInfo(job.path).completeBaseName() + ".log");
    // The log could not be made, so the placement as a whole fails and the job stays where it is.
    QVERIFY(capture.contains(SevError, kPlaceFailed));
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_out), QStringList());
}

void tst_Configurator::nameOutsideTheFolderIsRefused()
{
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    // Joined to the target folder, this name would land one level higher. It has to be refused
    // before anything is written, and as the refusal is no system error, the message is the one
    // without a reason.
    conf.names = {"../escaped.pdf"};
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, kPlaceFailed));
    QVERIFY(!QFileInfo::exists(m_env->root.filePath("escaped.pdf")));
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    QVERIFY(QFileInfo::exists(job.path));
}

void tst_Configurator::inputChecks_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("no active action") << "action" << "Missing ActiveAction in IJT";
    QTest::newRow("element missing") << "element" << "Missing the configurator object in the flow";
    // The text ends before the path, which the test appends once the path is known.
    QTest::newRow("input missing") << "input" << "Input file does not exists: ";
    QTest::newRow("temporary folder missing") << "temp" << "Temporary directory does not exists: ";
}

void tst_Configurator::inputChecks()
{
    QFETCH(QString, broken);
    QFETCH(QString, assertion);
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    // Nothing writes this object back to the ticket, so the test depends on setProperty() changing
    // the ticket's own action and not a detached copy.
    IJTAction action = job.ticket->getActiveAction();
    QString expected = assertion;
    if (broken == "action") {
        // The ticket has no action with this id, so there is no active one to run.
        job.ticket->setActiveActionId("9");
    } else if (broken == "element") {
        action.setProperty("ObjectId", "42");
    } else if (broken == "input") {
        QFile::remove(job.path);
        expected += job.path;
    } else {
        action.setProperty("TempServerFolder", m_env->root.filePath("gone"));
        expected += m_env->root.filePath("gone");
    }
    TestConfigurator conf;
    conf.outputs = {"data"};
    TestSupport::LogCapture capture;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY2(capture.contains(SevAssert, expected), qPrintable(capture.dump()));
    // The checks come before the custom part, which must not start with incomplete input.
    QCOMPARE(conf.calls, 0);
}

void tst_Configurator::customPartResultIsReturned()
{
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestConfigurator conf;
    conf.outputs = {"data"};
    // Any result other than JobFinished is passed on as it is. The base class then neither places
    // the output nor cleans up, which leaves the job and out0.dat where they are.
    conf.result = JobReturned;
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobReturned);
    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(TestSupport::entries(m_out), QStringList());
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList("out0.dat"));
}

void tst_Configurator::removeFilesAndKeepInput()
{
    class KeepingConfigurator : public TestConfigurator
    {
    public:
        bool removeJobOnSuccess() override { return false; }
    };
    auto f = flow({{"20", "10"}});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    const QString scratch = m_env->folder("scratch");
    writeFileOrFail(scratch + "/x", "x");
    KeepingConfigurator conf;
    conf.outputs = {"data"};
    // The list holds a folder with a file in it, which has to go with its contents, and a path
    // that doesn't exist, which must not count as an error.
    conf.removeFiles = {scratch, m_env->root.filePath("never-made")};
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    // removeJobOnSuccess() protects the job alone; the listed files are deleted as usual.
    QVERIFY(QFileInfo::exists(job.path));
    QVERIFY(!QFileInfo::exists(scratch));
    QCOMPARE(TestSupport::entries(m_out).size(), 1);
}

void tst_Configurator::inputHandedBackAsOutput_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("errorConnection"); // else a success connection
    QTest::addColumn<bool>("keepInput");       // removeJobOnSuccess() false
    QTest::addColumn<bool>("copyPlaced");
    QTest::addColumn<bool>("inputStays");
    QTest::addColumn<bool>("inProblemJobs");
    QTest::newRow("success placed, input removed") << int(LogFileSuccess) << false << false
                                                   << true << false << false;
    // The output is the input file, so tidying up the outputs after placement must not delete the
    // job that is to be kept.
    QTest::newRow("success placed, input kept") << int(LogFileSuccess) << false << true << true
                                                << true << false;
    QTest::newRow("error placed, input to problem jobs") << int(LogFileError) << true << false
                                                         << true << false << true;
    // The error level sends the input to the problem jobs even when no connection carries the
    // output.
    QTest::newRow("error without its connection") << int(LogFileError) << false << false << false
                                                  << false << true;
    // No connection takes the warning level. Such a job would be discarded, but keepInput holds it
    // back.
    QTest::newRow("nothing placed, input kept") << int(LogFileWarning) << false << true << false
                                                << true << false;
}

// A tool working in place gives the job itself as its output: it is placed,
// and then what happens to the job is what happens to any input.
void tst_Configurator::inputHandedBackAsOutput()
{
    QFETCH(int, level);
    QFETCH(bool, errorConnection);
    QFETCH(bool, keepInput);
    QFETCH(bool, copyPlaced);
    QFETCH(bool, inputStays);
    QFETCH(bool, inProblemJobs);
    class KeepingConfigurator : public TestConfigurator
    {
    public:
        bool keep = false;
        bool removeJobOnSuccess() override { return !keep; }
    };
    Connection connection{"20", "10"};
    // Set explicitly so that the warning row is certain to find no connection.
    connection.warning = "No";
    if (errorConnection) {
        connection.success = "No";
        connection.error = "Yes";
    }
    auto f = flow({connection});
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    // Known content makes it possible to tell that the placed file is a copy of the job itself.
    writeFileOrFail(job.path, "the job");
    KeepingConfigurator conf;
    conf.keep = keepInput;
    conf.inputAsOutput = true;
    conf.level = level;
    // Each row finishes, including those where the job ends up among the problem jobs.
    QCOMPARE(conf.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString name = QFileInfo(job.path).fileName();
    QCOMPARE(TestSupport::entries(m_out), copyPlaced ? QStringList(name) : QStringList());
    if (copyPlaced)
        QCOMPARE(TestSupport::readFile(m_out + QLatin1Char('/') + name), QByteArray("the job"));
    QCOMPARE(QFileInfo::exists(job.path), inputStays);
    // In the row "error placed, input to problem jobs" the same file must arrive in both places,
    // so the placement has to leave the original available for the move.
    QCOMPARE(QFileInfo::exists(m_env->problem + "/Proofs/" + name), inProblemJobs);
}

QTEST_MAIN(tst_Configurator)
#include "tst_configurator.moc"
