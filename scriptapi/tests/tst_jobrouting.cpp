/*
 * Runs a job's send, discard and fail methods from script and checks what the run's frame
 * recorded: copy tasks, files to remove, problem files, retried jobs and cancelled tickets. The
 * copies are judged by these records, not by files in the output folders. A test first builds its
 * flow with makeFlow(), then a Call, then a job with newJob(), which takes the flow from m_flow.
 * The job log is the second thing checked, since a refused send may differ from a failed job just
 * by its message and the order of the frame's calls.
 */
#include "jobtestsupport.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/job.h"
#include "core/jobs/ijt.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "scriptapi/datasets/dataset.h"
#include <QProcess>
#include "core/jobs/problemprocessmanager.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include <QDir>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using JobTest::Call;
using JobTest::CopyTaskRecord;
using JobTest::js;

namespace {

const QString kMoreThanOne = QStringLiteral(
    "Flow element has more than one outgoing connection; can't use sendToSingle()");
// These texts are looked up with %1 still in them; the log keeps the argument separately, so a
// test compares it on its own.
const QString kAlreadyFailed = QStringLiteral("Job '%1' was already failed; can't send failed job");
const QString kFailInvoked = QStringLiteral("Fail method for job '%1' has been already invoked");

// The level as the log names it: its traffic-light field, else its number.
QString levelName(int level)
{
    const QStringList names{QStringLiteral("Success"), QStringLiteral("Warning"),
                            QStringLiteral("Error")};
    // Level 2 takes index 1, "Warning". Levels 0 and 4 are outside the list and come out as "0"
    // and "4".
    return level >= 1 && level <= 3 ? names.at(level - 1) : QString::number(level);
}

// Builds the stored form of a field with several values: one ValueDescription element whose Type
// is the kind, with one Value child per entry. The values are escaped, so a mask containing '&'
// keeps the XML well formed; the kind is inserted as it is.
QString listValue(const QString &kind, const QStringList &values)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"%1\">").arg(kind);
    for (const QString &value : values)
        xml += QStringLiteral("<Value>%1</Value>").arg(value.toHtmlEscaped());
    return xml + QStringLiteral("</ValueDescription>");
}

} // namespace

class tst_JobRouting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void sendToSingleRecordsOneTask();
    void outputNames_data();
    void outputNames();
    void sendToSingleRefusesTwoConnections();
    void sendToSingleWithoutConnectionsFails();
    void sendToSingleSkipsMissingSourceAndDestination();
    void sendToConnectionObject();
    void sendToData_data();
    void sendToData();
    void sendToLog_data();
    void sendToLog();
    void dataWithLogThenLog();
    void sendToFilter_data();
    void sendToFilter();
    void sendToFilterRefusesOtherConnections_data();
    void sendToFilterRefusesOtherConnections();
    void sendToFolderFilter_data();
    void sendToFolderFilter();
    void sendToNull_data();
    void sendToNull();
    void withoutFlowNothingIsSent();
    void failRecordsProblem();
    void failTwiceWarns();
    void failInStoppedRun_data();
    void failInStoppedRun();
    void failThenSendIsRefused();
    void sendThenFailAndRetryKeepsFile();
    void failAndRetryAfterFailingOnceFails();
    void failProcessHoldsJob();
    void embeddedDatasetWrittenBack_data();
    void embeddedDatasetWrittenBack();

private:
    // A flow "Press" with element 7 ("Sorter") and the folders 20 ("Out A"),
    // 21 ("Out B") and 22 ("Out C"), plus one connection from element 7 per
    // entry (fields "Name=value"; the first "Destobject=" names the folder).
    DVCore::Flow *makeFlow(const QList<QStringList> &connections);
    // A job of a new file `name` in the hot folder running on element 7.
    Job *newJob(Call &call, const QString &name = QStringLiteral("_0000A_a.pdf"));
    // Gives the output directory of a folder id, such as "out20" for "20". The filter tests read
    // the id back from the last two characters, so ids need two digits.
    QString folder(const QString &id) const;

    QTemporaryDir m_data;
    // Raw pointer that this class doesn't delete; cleanupTestCase() calls the static finalize()
    // instead.
    JobTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<TicketTest::Environment> m_tickets;
    // Owned here and registered with the manager as a bare pointer, so it has to be taken off the
    // manager before it is freed or replaced.
    std::unique_ptr<DVCore::Flow> m_flow;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_JobRouting::initTestCase()
{
    QVERIFY(m_data.isValid());
    m_manager = new JobTest::EntriesManager(m_data.path());
    m_tickets = std::make_unique<TicketTest::Environment>();
}

void tst_JobRouting::cleanupTestCase()
{
    // failProcessHoldsJob() uses this manager through instance(), so it is brought down here too,
    // ahead of the entries manager and the ticket environment.
    DVCore::ProblemProcessManager::finalize();
    IFrameworkEntriesManager::finalize();
    m_tickets.reset();
}

void tst_JobRouting::init()
{
    // Just the directory is made here; the flow is left to the tests because each needs other
    // connections.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_JobRouting::cleanup()
{
    // Unregisters the flow before the next line frees it; the other way round the manager would be
    // left with a dangling pointer.
    m_manager->clearFlows();
    m_flow.reset();
}

QString tst_JobRouting::folder(const QString &id) const
{
    return m_dir->filePath(QStringLiteral("out") + id);
}

// Replaces the current flow. Calls and jobs built on the earlier one must be gone by then, because
// its objects are freed here.
DVCore::Flow *tst_JobRouting::makeFlow(const QList<QStringList> &connections)
{
    // Comes before the assignment to m_flow, which destroys the previous flow while the manager
    // might still list it.
    m_manager->clearFlows();
    m_flow = JobTest::newFlow(QStringLiteral("F1"), QStringLiteral("Press"));
    JobTest::addObject(*m_flow, QStringLiteral("7"), QStringLiteral("object"),
                       {QStringLiteral("Type=ScriptElement"), QStringLiteral("Name=Sorter")});
    const QStringList names{QStringLiteral("Out A"), QStringLiteral("Out B"),
                            QStringLiteral("Out C")};
    // Folder ids follow the list: index 0 is 20 "Out A", index 2 is 22 "Out C". The directories
    // are really created.
    for (int i = 0; i < names.size(); ++i) {
        const QString id = QString::number(20 + i);
        QDir().mkpath(folder(id));
        JobTest::addObject(*m_flow, id, QStringLiteral("object"),
                           {QStringLiteral("Type=Folder"), QStringLiteral("Name=") + names.at(i),
                            QStringLiteral("Path=") + folder(id)});
    }
    // Connections are numbered from 30 in the order given, so the second entry is 31;
    // sendToConnectionObject() relies on that.
    int next = 30;
    for (const QStringList &fields : connections) {
        JobTest::addObject(*m_flow, QString::number(next++), QStringLiteral("connection"),
                           QStringList{QStringLiteral("Sourceobject=7")} + fields);
    }
    // Registered last, when its objects and connections are complete.
    m_manager->addFlow(m_flow.get());
    return m_flow.get();
}

// Needs makeFlow() first, since the ticket is made for the flow in m_flow. The job owns its ticket
// and is visible to scripts as "job".
Job *tst_JobRouting::newJob(Call &call, const QString &name)
{
    const QString path = m_dir->filePath(QStringLiteral("hot/") + name);
    // A name ending in '/' makes a job folder, any other name a file.
    if (name.endsWith(QLatin1Char('/')))
        QDir().mkpath(path);
    else
        JobTest::makeFile(path);
    DVCore::IJT *ticket = JobTest::newJobTicket(path, m_flow.get(), QStringLiteral("7"));
    auto *job = new Job(ticket, &call.frame, &call.log, true);
    call.expose(QStringLiteral("job"), job);
    return job;
}

void tst_JobRouting::sendToSingleRecordsOneTask()
{
    // The connection has a name of its own, "to A", but the record below names the folder it leads
    // to.
    makeFlow({{"Type=Move", "Destobject=20", "Name=to A"}});
    Call call;
    Job *job = newJob(call);
    call.run("job.sendToSingle(job.getPath())");

    QCOMPARE(call.frame.tasks.size(), 1);
    const CopyTaskRecord task = call.frame.tasks.first();
    QCOMPARE(task.job, job);
    QCOMPARE(task.source, job->getPath());
    // Without a new name the copy keeps the full file name, prefix included.
    QCOMPARE(task.destination, folder("20") + QStringLiteral("/_0000A_a.pdf"));
    // Flow id and destination folder id joined by an underscore: "F1" and "20" give "F1_20".
    QCOMPARE(task.stripFolderId, QStringLiteral("F1_20"));
    QCOMPARE(task.attachLog, false);
    QCOMPARE(task.datasetName, QString());
    QCOMPARE(task.newJob, false);
    QCOMPARE(task.occurrence.Type, QStringLiteral("Processed"));
    QCOMPARE(task.occurrence.Flow, QStringLiteral("Press"));
    QCOMPARE(task.occurrence.Module, QStringLiteral("Sorter"));
    QCOMPARE(task.occurrence.Element, QStringLiteral("Sorter"));
    QCOMPARE(task.occurrence.ElementId, QStringLiteral("7"));
    QCOMPARE(task.occurrence.OutElement, QStringLiteral("Out A"));
    QCOMPARE(task.occurrence.ConnectionType, QStringLiteral("Move"));
    // Level 0 stands for a connection without levels; the traffic-light sends record the level
    // they were given.
    QCOMPARE(task.occurrence.SuccessLevel, 0);
    // The time is taken during the run, so it is compared with a margin of a minute instead of an
    // exact value.
    QVERIFY(qAbs(task.occurrence.Time.secsTo(QDateTime::currentDateTime())) < 60);
    // The source is just noted for removal. The frame's list is what is checked here, not the
    // disk.
    QCOMPARE(call.frame.getRemovedFiles(), QStringList{job->getPath()});
    QCOMPARE(call.frame.calls, QStringList{"copy"});
    QVERIFY(!job->isFailed());
}

void tst_JobRouting::outputNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    // An empty name means that the job's own name is kept.
    QTest::newRow("kept") << "" << "_0000A_a.pdf";
    QTest::newRow("renamed") << "b.pdf" << "b.pdf";
    // Just the last part of a path counts, and a name without a usable last part (".." or "sub/")
    // falls back to the job's own. In these rows the output therefore ends up directly in the
    // destination folder.
    QTest::newRow("last component counts") << "sub/dir/c.pdf" << "c.pdf";
    QTest::newRow("parent is no name") << ".." << "_0000A_a.pdf";
    QTest::newRow("folder path") << "sub/" << "_0000A_a.pdf";
}

void tst_JobRouting::outputNames()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    makeFlow({{"Type=Move", "Destobject=21"}});
    Call call;
    newJob(call);
    call.run(QStringLiteral("job.sendToSingle(job.getPath(), %1)").arg(js(name)));
    QCOMPARE(call.frame.tasks.size(), 1);
    QCOMPARE(call.frame.tasks.first().destination, folder("21") + QLatin1Char('/') + output);
}

void tst_JobRouting::sendToSingleRefusesTwoConnections()
{
    makeFlow({{"Type=Move", "Destobject=20"}, {"Type=Move", "Destobject=21"}});
    Call call;
    Job *job = newJob(call);
    call.run("job.sendToSingle(job.getPath())");
    QCOMPARE(call.frame.tasks.size(), 0);
    const QList<DVCore::LogMessage> logged = call.logged(kMoreThanOne);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(int(logged.first().severity), int(DVCore::SevError));
    // Two connections are reported as an error, but the job isn't failed and nothing is recorded,
    // so the script can still send it another way.
    QVERIFY(!job->isFailed());
    QVERIFY(call.frame.calls.isEmpty());
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
}

void tst_JobRouting::sendToSingleWithoutConnectionsFails()
{
    makeFlow({});
    Call call;
    Job *job = newJob(call);
    call.run("job.sendToSingle(job.getPath())");
    // With no connection at all the job does fail, unlike with two: it is recorded as a problem
    // file and then cancelled.
    QVERIFY(job->isFailed());
    QCOMPARE(call.logged(QStringLiteral("Flow element has no outgoing connections")).size(), 1);
    QCOMPARE(call.frame.calls, QStringList({"problem", "cancel"}));
}

void tst_JobRouting::sendToSingleSkipsMissingSourceAndDestination()
{
    {
        // No object has the id 99. The braces end this Call and its job before the next makeFlow()
        // frees the flow they were built on.
        makeFlow({{"Type=Move", "Destobject=99"}});
        Call call;
        Job *job = newJob(call);
        call.run("job.sendToSingle(job.getPath())");
        QVERIFY(call.frame.tasks.isEmpty());
        QVERIFY(call.frame.getRemovedFiles().isEmpty());
        QVERIFY(!job->isFailed());
    }
    {
        // A destination without a folder path.
        makeFlow({{"Type=Move", "Destobject=7"}});
        Call call;
        newJob(call);
        call.run("job.sendToSingle(job.getPath())");
        QVERIFY(call.frame.tasks.isEmpty());
        QVERIFY(call.frame.getRemovedFiles().isEmpty());
    }
    // Here the connection is good and the source is the missing part: the file named below was
    // never made.
    makeFlow({{"Type=Move", "Destobject=20"}});
    Call call;
    Job *job = newJob(call);
    call.run(QStringLiteral("job.sendToSingle(%1)").arg(js(m_dir->filePath("nothing.pdf"))));
    QVERIFY(call.frame.tasks.isEmpty());
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
    QVERIFY(!job->isFailed());
    // A missing source is passed over in silence: no task, no removal, no failure and no log
    // entry.
    QVERIFY(call.log.messages().isEmpty());
}

void tst_JobRouting::sendToConnectionObject()
{
    // Two connections leave the element, which sendToSingle() would refuse; sendTo() is told which
    // one to take.
    makeFlow({{"Type=Move", "Destobject=20"}, {"Type=Filter", "Destobject=22"}});
    Call call;
    Job *job = newJob(call);
    auto *element = new WendroBasic(m_flow.get(), QStringLiteral("7"), &call.frame,
                                    job->ticket(), &call.log);
    // 31 is the second connection of the list above, the one to folder 22.
    call.expose(QStringLiteral("c"),
                new Connection(m_flow->getFlowObject(QStringLiteral("31")), element));
    // With null for the connection nothing is sent.
    call.run("job.sendTo(null, job.getPath())");
    QVERIFY(call.frame.tasks.isEmpty());
    // The third argument renames the copy, so the destination is folder 22 with "x.pdf".
    call.run("job.sendTo(c, job.getPath(), 'x.pdf')");
    QCOMPARE(call.frame.tasks.size(), 1);
    QCOMPARE(call.frame.tasks.first().destination, folder("22") + QStringLiteral("/x.pdf"));
    QCOMPARE(call.frame.tasks.first().stripFolderId, QStringLiteral("F1_22"));
    QCOMPARE(call.frame.tasks.first().occurrence.ConnectionType, QStringLiteral("Filter"));
}

void tst_JobRouting::sendToData_data()
{
    QTest::addColumn<QList<QStringList>>("connections");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QStringList>("connectionTypes");
    QTest::addColumn<bool>("attachLog");
    QTest::addColumn<QString>("datasetName");

    // Carries levels 1 and 3 but not 2, so the same connection serves both the row that sends and
    // the one that doesn't.
    const QStringList data{"Type=TrafficLight", "TrafficType=Data", "Destobject=20",
                           "Success=Yes", "Warning=No", "Error=Yes"};
    QTest::newRow("success") << QList<QStringList>{data} << 1 << QStringList{"20"}
                             << QStringList{"Traffic-data"} << false << "";
    QTest::newRow("warning not carried") << QList<QStringList>{data} << 2 << QStringList{}
                                         << QStringList{} << false << "";
    // Level 0 matches none of the Success, Warning and Error fields, so the job goes nowhere.
    QTest::newRow("level outside 1 to 3") << QList<QStringList>{data} << 0 << QStringList{}
                                          << QStringList{} << false << "";
    // This kind sets attachLog and passes on the DatasetName. Its type is recorded in lower case
    // and without spaces, as "Traffic-datawithlog".
    QTest::newRow("data with log")
        << QList<QStringList>{{"Type=TrafficLight", "TrafficType=Data with log",
                               "Destobject=21", "Error=Yes", "DatasetName=Report"}}
        << 3 << QStringList{"21"} << QStringList{"Traffic-datawithlog"} << true << "Report";
    // A connection for logs carries the right level here and is still passed over by sendToData().
    QTest::newRow("log connection not used")
        << QList<QStringList>{{"Type=TrafficLight", "TrafficType=Log", "Destobject=21",
                               "Success=Yes"}}
        << 1 << QStringList{} << QStringList{} << false << "";
    // All matching connections are used, one task each, in the order in which the flow lists them.
    QTest::newRow("two connections")
        << QList<QStringList>{data, {"Type=TrafficLight", "TrafficType=Data", "Destobject=22",
                                     "Success=Yes"}}
        << 1 << QStringList{"20", "22"} << QStringList{"Traffic-data", "Traffic-data"} << false
        << "";
    // The traffic fields alone are not enough; the connection's Type must be TrafficLight as well.
    QTest::newRow("not a traffic light")
        << QList<QStringList>{{"Type=Move", "TrafficType=Data", "Destobject=20", "Success=Yes"}}
        << 1 << QStringList{} << QStringList{} << false << "";
}

void tst_JobRouting::sendToData()
{
    QFETCH(QList<QStringList>, connections);
    QFETCH(int, level);
    QFETCH(QStringList, destinations);
    QFETCH(QStringList, connectionTypes);
    QFETCH(bool, attachLog);
    QFETCH(QString, datasetName);
    makeFlow(connections);
    Call call;
    Job *job = newJob(call);
    call.run(QStringLiteral("job.sendToData(%1, job.getPath())").arg(level));

    // Tasks are compared by position, so the rows fix their order as well as their number.
    QCOMPARE(call.frame.tasks.size(), destinations.size());
    for (int i = 0; i < destinations.size(); ++i) {
        const CopyTaskRecord &task = call.frame.tasks.at(i);
        QCOMPARE(task.destination, folder(destinations.at(i)) + QStringLiteral("/_0000A_a.pdf"));
        QCOMPARE(task.occurrence.ConnectionType, connectionTypes.at(i));
        QCOMPARE(task.occurrence.SuccessLevel, level);
        QCOMPARE(task.attachLog, attachLog);
        QCOMPARE(task.datasetName, datasetName);
        QCOMPARE(task.newJob, false);
    }
    // A job that goes nowhere is a warning naming the job, the element and
    // the level; the job is not failed for it.
    const QList<DVCore::LogMessage> discarded =
        call.logged(QStringLiteral("Job '_0000A_a.pdf' is discarded: element 'Sorter' has no "
                                   "outgoing connection for the level %1")
                        .arg(levelName(level)));
    // The warning appears exactly once when no connection took the job, and not at all when one
    // did.
    QCOMPARE(discarded.size(), destinations.isEmpty() ? 1 : 0);
    for (const DVCore::LogMessage &message : discarded) {
        QCOMPARE(int(message.severity), int(DVCore::SevWarning));
        QCOMPARE(message.element, QStringLiteral("Sorter"));
    }
    // Sent or not, the job is done with.
    QCOMPARE(call.frame.getRemovedFiles(), QStringList{job->getPath()});
    QVERIFY(!job->isFailed());
}

void tst_JobRouting::sendToLog_data()
{
    QTest::addColumn<QList<QStringList>>("connections");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("destinations");

    // Takes logs of level 3 alone.
    const QStringList log{"Type=TrafficLight", "TrafficType=Log", "Destobject=21", "Error=Yes"};
    QTest::newRow("error log") << QList<QStringList>{log} << 3 << QStringList{"21"};
    QTest::newRow("level 4 matches nothing") << QList<QStringList>{log} << 4 << QStringList{};
    // A "Data with log" connection gets its log along with the data, so it isn't a target for
    // sendToLog().
    QTest::newRow("data connection not used")
        << QList<QStringList>{{"Type=TrafficLight", "TrafficType=Data with log", "Destobject=20",
                               "Error=Yes"}}
        << 3 << QStringList{};
}

void tst_JobRouting::sendToLog()
{
    QFETCH(QList<QStringList>, connections);
    QFETCH(int, level);
    QFETCH(QStringList, destinations);
    makeFlow(connections);
    Call call;
    Job *job = newJob(call);
    const QString logFile = m_dir->filePath(QStringLiteral("report.txt"));
    // The log has to be a real file beside the job's own, since a source that doesn't exist may be
    // skipped without a task.
    QVERIFY(JobTest::makeFile(logFile));
    // The third argument names the copy: "report.txt" arrives as "r.txt".
    call.run(QStringLiteral("job.sendToLog(%1, %2, 'r.txt')").arg(level).arg(js(logFile)));

    QCOMPARE(call.frame.tasks.size(), destinations.size());
    for (int i = 0; i < destinations.size(); ++i) {
        const CopyTaskRecord &task = call.frame.tasks.at(i);
        QCOMPARE(task.source, logFile);
        QCOMPARE(task.destination, folder(destinations.at(i)) + QStringLiteral("/r.txt"));
        // The log travels as a job of its own, whereas the tasks of sendToData() have newJob
        // false.
        QCOMPARE(task.newJob, true);
        QCOMPARE(task.attachLog, false);
        QCOMPARE(task.occurrence.ConnectionType, QStringLiteral("Traffic-log"));
        QCOMPARE(task.occurrence.SuccessLevel, level);
    }
    // The warning names both the log file and its job, and for level 4 it ends in the bare number.
    QCOMPARE(call.logged(QStringLiteral("Log file 'report.txt' of job '_0000A_a.pdf' is "
                                        "discarded: element 'Sorter' has no outgoing connection "
                                        "for the level %1 that carries files of type Log")
                             .arg(levelName(level)))
                 .size(),
             destinations.isEmpty() ? 1 : 0);
    // The frame remembers the log file even when no connection took it.
    QCOMPARE(call.frame.getLogFile(), logFile);
    // Both files are noted for removal, the log first, although the script sent nothing but the
    // log.
    QCOMPARE(call.frame.getRemovedFiles(), QStringList({logFile, job->getPath()}));
}

void tst_JobRouting::dataWithLogThenLog()
{
    // The first connection wants the log as a dataset next to the data, the second takes it as a
    // file. One log file has to serve both.
    makeFlow({{"Type=TrafficLight", "TrafficType=Data with log", "Destobject=20", "Success=Yes",
               "DatasetName=Log of [Job.Name]"},
              {"Type=TrafficLight", "TrafficType=Log", "Destobject=21", "Success=Yes"}});
    Call call;
    Job *job = newJob(call);
    const QString logFile = m_dir->filePath(QStringLiteral("log.txt"));
    QVERIFY(JobTest::makeFile(logFile));
    // The data goes first, before the frame has been told of a log. Its task can thus hold just
    // the attachLog flag, and the file becomes known with the second call.
    call.run(QStringLiteral("job.sendToData(1, job.getPath()); job.sendToLog(1, %1)")
                 .arg(js(logFile)));
    QCOMPARE(call.frame.tasks.size(), 2);
    QCOMPARE(call.frame.tasks.at(0).source, job->getPath());
    QCOMPARE(call.frame.tasks.at(0).attachLog, true);
    // No evaluator is registered in this test: the stored text.
    QCOMPARE(call.frame.tasks.at(0).datasetName, QStringLiteral("Log of [Job.Name]"));
    QCOMPARE(call.frame.tasks.at(1).source, logFile);
    QCOMPARE(call.frame.tasks.at(1).newJob, true);
    // The commit reads the run's log file then.
    QCOMPARE(call.frame.getLogFile(), logFile);
}

void tst_JobRouting::sendToFilter_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("withCatchAll");
    // Masks see the name without its prefix: "_0000A_a.pdf" counts as "a.pdf" and so matches both
    // "*.pdf" and "a*". The list gives the order of the tasks, in which 21 comes before 20.
    QTest::addColumn<QStringList>("destinations");

    // Connections in flow order: 20 takes *.pdf, 21 takes a*, 22 all others.
    QTest::newRow("two specific ones") << "_0000A_a.pdf" << true << QStringList{"21", "20"};
    // "b.pdf" fits "*.pdf" alone. The catch-all gets nothing, because a specific connection took
    // the file.
    QTest::newRow("one specific") << "_0000A_b.pdf" << true << QStringList{"20"};
    QTest::newRow("catch-all") << "_0000A_b.txt" << true << QStringList{"22"};
    // Without a catch-all no mask fits "b.txt", and the job is failed.
    QTest::newRow("nothing takes it") << "_0000A_b.txt" << false << QStringList{};
}

void tst_JobRouting::sendToFilter()
{
    QFETCH(QString, file);
    QFETCH(bool, withCatchAll);
    QFETCH(QStringList, destinations);
    QList<QStringList> connections{
        {"Type=Filter", "Destobject=20", "IncludeMask=" + listValue("patterns", {"*.pdf"})},
        {"Type=Filter", "Destobject=21", "IncludeMask=" + listValue("patterns", {"a*"})}};
    // Put in front of the others, so that the rows also show that a catch-all listed first doesn't
    // win over a specific mask.
    if (withCatchAll)
        connections.prepend({"Type=Filter", "Destobject=22", "IncludeMask=all other files"});
    makeFlow(connections);
    Call call;
    Job *job = newJob(call, file);
    call.run("job.sendToFilter(job.getPath())");
    QStringList sentTo;
    // Reads the folder ids back from the directory names, "out20" giving "20".
    for (const CopyTaskRecord &task : call.frame.tasks)
        sentTo.append(QFileInfo(task.destination).absolutePath().right(2));
    QCOMPARE(sentTo, destinations);
    // A job that fits no connection is failed with one error, while sendToData() merely warns and
    // discards it.
    QCOMPARE(job->isFailed(), destinations.isEmpty());
    QCOMPARE(call.logged(QStringLiteral("Can't send job to filter connection")).size(),
             destinations.isEmpty() ? 1 : 0);
}

void tst_JobRouting::sendToFilterRefusesOtherConnections_data()
{
    QTest::addColumn<QStringList>("connection");
    QTest::addColumn<QString>("error");
    // The folder mask alone rules the connection out for sendToFilter(), even though its file mask
    // accepts every file.
    QTest::newRow("folder filter")
        << QStringList{"Type=Filter", "Destobject=20", "IncludeMask=All Files",
                       "IncludeFolderMask=All Folders"}
        << "Outgoing connections have folder filter properties, use sendToFolderFilter() "
           "instead";
    // A plain connection without masks isn't treated as one that takes everything; it is refused.
    QTest::newRow("no masks") << QStringList{"Type=Move", "Destobject=20"}
                              << "Outgoing connections are not filter connections; can't use "
                                 "sendToFilter()";
}

void tst_JobRouting::sendToFilterRefusesOtherConnections()
{
    QFETCH(QStringList, connection);
    QFETCH(QString, error);
    makeFlow({connection});
    Call call;
    Job *job = newJob(call);
    call.run("job.sendToFilter(job.getPath())");
    QVERIFY(call.frame.tasks.isEmpty());
    QCOMPARE(call.logged(error).size(), 1);
    QVERIFY(job->isFailed());
    // Two messages are logged: the exact reason checked above and this general one, the same as
    // when no mask fits.
    QCOMPARE(call.logged(QStringLiteral("Can't send job to filter connection")).size(), 1);
}

void tst_JobRouting::sendToFolderFilter_data()
{
    QTest::addColumn<QString>("folders");
    QTest::addColumn<bool>("plainConnection");
    QTest::addColumn<QStringList>("destinations");
    // "abc" matches the pattern "a*" of the connection to folder 20.
    QTest::newRow("a folder") << "['abc']" << false << QStringList{"20"};
    // "abc" is in this list too, but after "xyz", and the job goes to the catch-all. One fitting
    // name in the list is therefore not enough.
    QTest::newRow("other folder") << "['xyz', 'abc']" << false << QStringList{"21"};
    // One connection without a folder mask makes the call refuse as a whole, although "abc" would
    // fit the connection to 20.
    QTest::newRow("not a folder filter") << "['abc']" << true << QStringList{};
}

void tst_JobRouting::sendToFolderFilter()
{
    QFETCH(QString, folders);
    QFETCH(bool, plainConnection);
    QFETCH(QStringList, destinations);
    QList<QStringList> connections{
        {"Type=Filter", "Destobject=20",
         "IncludeFolderMask=" + listValue("folderpatterns", {"a*"})},
        {"Type=Filter", "Destobject=21", "IncludeFolderMask=All Other Folders"}};
    if (plainConnection)
        connections.prepend({"Type=Filter", "Destobject=22", "IncludeMask=All Files"});
    makeFlow(connections);
    Call call;
    Job *job = newJob(call);
    call.run(QStringLiteral("job.sendToFolderFilter(%1, job.getPath())").arg(folders));
    QStringList sentTo;
    for (const CopyTaskRecord &task : call.frame.tasks)
        sentTo.append(QFileInfo(task.destination).absolutePath().right(2));
    QCOMPARE(sentTo, destinations);
    QCOMPARE(job->isFailed(), destinations.isEmpty());
    // This reason is logged just for the mixed flow, whereas the general error below comes with
    // each failure to send.
    QCOMPARE(call.logged(QStringLiteral("Outgoing connections are not folder filter "
                                        "connections; can't use sendToFolderFilter()"))
                 .size(),
             plainConnection ? 1 : 0);
    QCOMPARE(call.logged(QStringLiteral("Can't send job to folder filter connection")).size(),
             destinations.isEmpty() ? 1 : 0);
}

void tst_JobRouting::sendToNull_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("file") << "_0000A_a.pdf" << "File '%1' was discarded";
    // The trailing slash makes newJob() create a folder, which has a message of its own.
    QTest::newRow("folder") << "_0000A_pages/" << "Job folder '%1' was discarded";
}

void tst_JobRouting::sendToNull()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // There is a usable connection, so the empty task list shows that sendToNull() ignores it.
    makeFlow({{"Type=Move", "Destobject=20"}});
    Call call;
    Job *job = newJob(call, name);
    call.run("job.sendToNull(job.getPath())");
    QVERIFY(call.frame.tasks.isEmpty());
    const QList<DVCore::LogMessage> logged = call.logged(message);
    QCOMPARE(logged.size(), 1);
    // Discarding on purpose is logged as information, not as a warning.
    QCOMPARE(int(logged.first().severity), int(DVCore::SevInfo));
    // The logged name keeps the prefix but not the slash: "_0000A_pages/" is logged as
    // "_0000A_pages".
    QCOMPARE(logged.first().argument, QString(name).remove(QLatin1Char('/')));
    QCOMPARE(call.frame.getRemovedFiles().size(), 1);
    // Cleaned on both sides, because the two paths of a folder may differ in a trailing slash.
    QCOMPARE(QDir::cleanPath(call.frame.getRemovedFiles().first()),
             QDir::cleanPath(job->getPath()));
}

void tst_JobRouting::withoutFlowNothingIsSent()
{
    // The flow has a connection that could be used, so what stops the sends below is the ticket,
    // not the flow.
    makeFlow({{"Type=Move", "Destobject=20"}});
    Call call;
    const QString path = m_dir->filePath(QStringLiteral("hot/_0000B_b.pdf"));
    QVERIFY(JobTest::makeFile(path));
    // A ticket without an active action: no element, no flow.
    DVCore::IJT *ticket = JobTest::newJobTicket(path, m_flow.get(), QString());
    call.expose(QStringLiteral("job"), new Job(ticket, &call.frame, &call.log, true));
    call.run("job.sendToSingle(job.getPath()); job.sendToData(1, job.getPath()); "
             "job.sendToLog(1, job.getPath()); job.sendToFilter(job.getPath()); "
             "job.sendToFolderFilter(['a'], job.getPath())");
    QVERIFY(call.frame.tasks.isEmpty());
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
    // An empty call list also means that the job was neither recorded as a problem nor cancelled.
    QVERIFY(call.frame.calls.isEmpty());
}

void tst_JobRouting::failRecordsProblem()
{
    makeFlow({});
    Call call;
    Job *job = newJob(call);
    // The text and its argument are logged separately, with %1 left in the text.
    call.run("job.fail('Bad page %1', 'three')");
    QVERIFY(job->isFailed());
    QCOMPARE(job->ticket()->getState(), DVCore::IJTStateFailed);
    const QList<DVCore::LogMessage> logged = call.logged(QStringLiteral("Bad page %1"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(int(logged.first().severity), int(DVCore::SevError));
    QCOMPARE(logged.first().argument, QStringLiteral("three"));
    QCOMPARE(logged.first().element, QStringLiteral("Sorter"));
    QCOMPARE(call.frame.getProblemFiles().size(), 1);
    QCOMPARE(call.frame.getProblemFiles().first().info.sourceFilePath, job->getPath());
    // The record holds the ticket along with the path, so the problem file stays tied to its job.
    QCOMPARE(call.frame.getProblemFiles().first().ticket, job->ticket());
    QCOMPARE(call.frame.cancelled, QList<DVCore::IJT *>{job->ticket()});
    // The problem is recorded before the ticket is cancelled.
    QCOMPARE(call.frame.calls, QStringList({"problem", "cancel"}));
    // A failed job's file isn't noted for removal, so it is still there to be put aside.
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
}

void tst_JobRouting::failTwiceWarns()
{
    makeFlow({});
    Call call;
    newJob(call);
    // The first failure decides. The other three, whichever method they use, add just a warning
    // each, so the retry asked for second has no effect.
    call.run("job.fail('first'); job.failAndRetry('second'); job.failProcess('third'); "
             "job.fail('fourth')");
    const QList<DVCore::LogMessage> warnings = call.logged(kFailInvoked);
    QCOMPARE(warnings.size(), 3);
    // The warning shows the name without its prefix, unlike the message of sendToNull().
    QCOMPARE(warnings.first().argument, QStringLiteral("a.pdf"));
    QCOMPARE(int(warnings.first().severity), int(DVCore::SevWarning));
    QCOMPARE(call.frame.getProblemFiles().size(), 1);
    QVERIFY(call.frame.getRetriedFiles().isEmpty());
    QVERIFY(call.logged(QStringLiteral("second")).isEmpty());
}

void tst_JobRouting::failInStoppedRun_data()
{
    QTest::addColumn<bool>("aborting");
    QTest::addColumn<bool>("watched"); // a job thread's deadline is on the ticket
    QTest::addColumn<bool>("ownsTicket");
    // True just where aborting and watched are set and ownsTicket is not. The other rows each
    // break one of these conditions or, in the first, leave aborting unset.
    QTest::addColumn<bool>("stopped");
    QTest::newRow("running") << false << true << false << false;
    QTest::newRow("stopped by the server") << true << true << false << true;
    QTest::newRow("aborted, no job thread") << true << false << false << false;
    QTest::newRow("a job the element made") << true << true << true << false;
}

void tst_JobRouting::failInStoppedRun()
{
    // The server stopped the run of the job the call was given (its
    // time-out): the element's failure and the server's own one on return
    // log no error and no "already invoked"; the job is only kept from
    // going on, for the server to park. Otherwise a failure is an error,
    // parks the job, and a second one warns.
    QFETCH(bool, aborting);
    QFETCH(bool, watched);
    QFETCH(bool, ownsTicket);
    QFETCH(bool, stopped);
    makeFlow({});
    Call call;
    const QString path = m_dir->filePath(QStringLiteral("hot/_0000A_a.pdf"));
    QVERIFY(JobTest::makeFile(path));
    DVCore::IJT *ticket = JobTest::newJobTicket(path, m_flow.get(), QStringLiteral("7"));
    // Exactly one side owns the ticket: the job if ownsTicket is set, otherwise this pointer. It
    // is declared before the job, so the ticket outlives a job that merely borrows it.
    std::unique_ptr<DVCore::IJT> ownTicket(ownsTicket ? nullptr : ticket);
    // Just the presence of a pointer on the ticket makes the run count as watched here; in the
    // unwatched row nothing is set.
    int deadline = 0;
    if (watched)
        ticket->setData(&deadline);
    auto job = std::make_unique<Job>(ticket, &call.frame, &call.log, ownsTicket);
    if (aborting)
        call.frame.setAborting();
    // Asked before the first fail(), so the answer comes from the frame and the ticket and not
    // from a failure.
    QCOMPARE(job->isRunStopped(), stopped);
    job->fail(QStringLiteral("Helper said %1"), QStringLiteral("no"));
    // Plays the server's own failure on return. In a stopped run it must not add the "already
    // invoked" warning.
    job->fail(QStringLiteral("Job execution was aborted"));

    QVERIFY(job->isFailed());
    QCOMPARE(int(ticket->getState()), int(DVCore::IJTStateFailed));
    // The ticket is cancelled once in every row, in spite of the two calls to fail().
    QCOMPARE(call.frame.cancelled, QList<DVCore::IJT *>{ticket});
    const QList<DVCore::LogMessage> first = call.logged(QStringLiteral("Helper said %1"));
    QCOMPARE(first.size(), 1);
    // The element's text is kept in either case; a stopped run just lowers it from an error to
    // information.
    QCOMPARE(int(first.first().severity), int(stopped ? DVCore::SevInfo : DVCore::SevError));
    QCOMPARE(first.first().argument, QStringLiteral("no"));
    QCOMPARE(call.logged(kFailInvoked).size(), stopped ? 0 : 1);
    QCOMPARE(call.frame.getProblemFiles().size(), stopped ? 0 : 1);
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
    QVERIFY(QFileInfo::exists(path));
    // Takes the pointer off while deadline still exists: a ticket held by ownTicket is destroyed
    // after that local variable.
    ticket->setData(nullptr);
}

void tst_JobRouting::failThenSendIsRefused()
{
    makeFlow({{"Type=Move", "Destobject=20"},
              {"Type=TrafficLight", "TrafficType=Data", "Destobject=21", "Success=Yes"}});
    Call call;
    Job *job = newJob(call);
    // The job is failed before the three ways of getting rid of it are tried. The null connection
    // is enough for sendTo(), since nothing may be sent anyway.
    call.run("job.fail('broken'); job.sendTo(null, job.getPath()); "
             "job.sendToData(1, job.getPath()); job.sendToNull(job.getPath())");
    QVERIFY(call.frame.tasks.isEmpty());
    // Two of the three calls after fail() log this message.
    QCOMPARE(call.logged(kAlreadyFailed).size(), 2);
    // The failed job keeps its file for the problem jobs folder.
    QVERIFY(call.frame.getRemovedFiles().isEmpty());
    QVERIFY(call.logged(QStringLiteral("File '%1' was discarded")).isEmpty());
    QVERIFY(QFileInfo::exists(job->getPath()));
}

void tst_JobRouting::sendThenFailAndRetryKeepsFile()
{
    makeFlow({{"Type=Move", "Destobject=20"}});
    Call call;
    Job *job = newJob(call);
    // The send has already recorded a copy and noted the source for removal when the retry is
    // asked for, so both have to be taken back.
    call.run("job.sendToSingle(job.getPath()); job.failAndRetry('offline', 5)");
    QVERIFY(job->isFailed());
    // Remembered on the ticket, so that a later failAndRetry() can tell that the retry was used
    // up.
    QVERIFY(job->ticket()->failedOnce());
    QCOMPARE(call.frame.getRetriedFiles(), QList<JobBasic *>{job});
    // The frame drops the cancelled task and its sources from the removal set.
    QCOMPARE(call.frame.calls, QStringList({"copy", "retry", "cancel"}));
    QCOMPARE(call.frame.cancelled, QList<DVCore::IJT *>{job->ticket()});
    QVERIFY(call.frame.getProblemFiles().isEmpty());
    // A failure that will be retried isn't logged, and the ticket below doesn't get the failed
    // state, although isFailed() is true for this run.
    QVERIFY(call.logged(QStringLiteral("offline")).isEmpty());
    QCOMPARE(job->ticket()->getState() == DVCore::IJTStateFailed, false);
}

void tst_JobRouting::failAndRetryAfterFailingOnceFails()
{
    makeFlow({});
    Call call;
    Job *job = newJob(call);
    // Stands in for an earlier run that was already retried.
    job->ticket()->setFailedOnce();
    call.run("job.failAndRetry('offline again', 'x')");
    QVERIFY(job->isFailed());
    QVERIFY(call.frame.getRetriedFiles().isEmpty());
    // The second time failAndRetry() acts like fail(): the error is logged, the file recorded as a
    // problem and the ticket set to failed.
    QCOMPARE(call.frame.getProblemFiles().size(), 1);
    QCOMPARE(call.logged(QStringLiteral("offline again")).size(), 1);
    QCOMPARE(call.frame.calls, QStringList({"problem", "cancel"}));
    QCOMPARE(job->ticket()->getState(), DVCore::IJTStateFailed);
}

void tst_JobRouting::failProcessHoldsJob()
{
    makeFlow({});
    Call call;
    Job *job = newJob(call);
    call.run("job.failProcess('Printer offline', 'P1')");
    QVERIFY(job->isFailed());
    // The trouble lies with the element and not with the job, so the job is held instead of being
    // recorded as a problem file.
    QVERIFY(job->ticket()->putOnHold());
    QCOMPARE(call.frame.calls, QStringList{"cancel"});
    QVERIFY(call.frame.getProblemFiles().isEmpty());
    const QList<DVCore::LogMessage> logged = call.logged(QStringLiteral("Printer offline"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().argument, QStringLiteral("P1"));
    // The element is registered as a problem under its flow id and element id.
    QVERIFY(DVCore::ProblemProcessManager::instance()->isProblemObject(QStringLiteral("F1"),
                                                                       QStringLiteral("7")));
    QVERIFY(QFileInfo::exists(job->getPath()));
}

void tst_JobRouting::embeddedDatasetWrittenBack_data()
{
    QTest::addColumn<QString>("script");
    // Three ways for a job to end its run: sent, discarded or failed. Each has to write the
    // dataset back.
    QTest::newRow("send") << "job.sendToSingle(job.getPath())";
    QTest::newRow("discard") << "job.sendToNull(job.getPath())";
    QTest::newRow("fail") << "job.fail('broken')";
}

// What a script wrote into the job's embedded XMP reaches the file before
// the job leaves.
void tst_JobRouting::embeddedDatasetWrittenBack()
{
    QFETCH(QString, script);
    makeFlow({{"Type=Move", "Destobject=20"}});
    Call call;
    Job *job = newJob(call, QStringLiteral("_0000A_photo.jpg"));
    QProcess python;
    // Overwrites the file from newJob() with a real JPEG of 8 by 6 pixels, because XMP needs a
    // genuine image to be embedded in. The test depends on python3 at this path with the PIL
    // module installed.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nfrom PIL import Image\n"
                                 "Image.new('RGB', (8, 6), (200, 10, 10)).save(sys.argv[1], "
                                 "'JPEG')\n"),
                  job->getPath()});
    QVERIFY(python.waitForFinished(30000));
    // A missing PIL module ends the script with a nonzero exit code, so the test stops here and
    // not at a puzzling dataset error later.
    QCOMPARE(python.exitCode(), 0);

    auto *dataset = qobject_cast<DatasetEmbeddedXMP *>(
        call.run("job.getEmbeddedDataset(true)").toQObject());
    QVERIFY(dataset);
    auto *xmp = dynamic_cast<DVCore::EmbeddedXMPMetadata *>(dataset->metadata());
    QVERIFY(xmp && xmp->isWritable());
    // Changes the metadata from C++ through the same object the script's dataset uses; the
    // write-back is left to the script call below.
    QVERIFY(xmp->setString(QStringLiteral("xmp:Label"), nullptr, QStringLiteral("Red")));
    call.run(script);
    // The job closes the dataset for writing as it leaves, but the object still has to exist here,
    // since xmp is used after the script ran.
    QVERIFY(!xmp->isWritable());
    // A second object reads the file anew, so the value can't come from what the first one holds
    // in memory. The file is still in place after a send or discard, as removal was just noted.
    DVCore::EmbeddedXMPMetadata reread(job->getPath(), false);
    QCOMPARE(reread.getString(QStringLiteral("xmp:Label")), QVariant(QStringLiteral("Red")));
}

QTEST_MAIN(tst_JobRouting)
#include "tst_jobrouting.moc"
