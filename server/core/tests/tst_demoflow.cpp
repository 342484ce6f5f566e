// The sample flow that scripts/run puts into the demo data root.
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "demorun.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DemoRunSupport;

namespace {

bool makeDemo(const QString &demo, const QString &flow, const QString &records)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"), demo, flow, records});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The demo folder `demo` as scripts/run makes it, with its data root
// "data" inside: the flow file and the records of the flows to start.
bool makeDemoFolder(const QString &demo)
{
    const QString data = demo + QStringLiteral("/data");
    const QString flowFile = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows/Flow_1.xml");
    const QString records = data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf");
    if (!QDir().mkpath(QFileInfo(flowFile).absolutePath()) || !QDir().mkpath(QFileInfo(records).absolutePath()))
        return false;
    for (const char *folder : {"Input", "Output/PDF", "Output/Images", "Output/Text", "Output/Other"}) {
        if (!QDir().mkpath(demo + QLatin1Char('/') + QLatin1String(folder)))
            return false;
    }
    return makeDemo(demo, flowFile, records);
}

} // namespace

class tst_DemoFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void foldersOfTheDemo();
    void sortsByType_data();
    void sortsByType();
    void folderGoesOneWay_data();
    void folderGoesOneWay();
    void recordedAsRunning();
    void runScriptStartsTheDemoOnce();
    void runScriptKeepsTheShopsFlows();
    void manyFilterConnections();
    void finishedJobsTicketSurvivesRestart();

private:
    QStringList outputsTaking(const QString &path) const;
    TestSupport::TempRoot m_root;
    QString m_demo;
    std::unique_ptr<DVCore::Flow> m_flow;
};

void tst_DemoFlow::initTestCase()
{
    m_demo = m_root.makeFolder("demo & more");
    const QString flowFile = m_root.filePath("flows/Flow_1.xml");
    QVERIFY(QDir().mkpath(QFileInfo(flowFile).absolutePath()));
    QVERIFY(makeDemo(m_demo, flowFile, m_root.filePath("records.conf")));
    m_flow.reset(DVCore::Flow::open(flowFile));
    QVERIFY(m_flow);
}

void tst_DemoFlow::foldersOfTheDemo()
{
    QCOMPARE(m_flow->getId(), QStringLiteral("1"));
    QCOMPARE(m_flow->getFlowName(), QStringLiteral("Sort files by type"));
    QCOMPARE(m_flow->getFlowState(), QStringLiteral("Ready"));
    QCOMPARE(m_flow->getFlowObject("1").getFolderPath(false), m_demo + "/Input");
    const QStringList outputs{"PDF", "Images", "Text", "Other"};
    for (int i = 0; i < outputs.size(); ++i)
        QCOMPARE(m_flow->getFlowObject(QString::number(i + 2)).getFolderPath(false),
                 m_demo + "/Output/" + outputs.at(i));
    QCOMPARE(m_flow->getOutgoingConnections("1").size(), 4);
}

void tst_DemoFlow::sortsByType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::newRow("pdf") << "brochure.pdf" << "PDF";
    QTest::newRow("upper-case jpeg") << "photo.JPG" << "Images";
    QTest::newRow("tiff") << "scan.tiff" << "Images";
    QTest::newRow("png") << "logo.png" << "Images";
    QTest::newRow("text") << "notes.txt" << "Text";
    QTest::newRow("xml") << "order.xml" << "Text";
    QTest::newRow("zip") << "job.zip" << "Other";
    QTest::newRow("no extension") << "README" << "Other";
}

// The end folders the job at `path` goes to, as the arrival routes it: the
// ordinary connections that pass it, or else those taking all other files.
QStringList tst_DemoFlow::outputsTaking(const QString &path) const
{
    QStringList ordinary;
    QStringList allOther;
    for (const DVCore::FlowObject &connection : m_flow->getOutgoingConnections("1")) {
        if (!connection.checkFileFilters(QFileInfo(path)))
            continue;
        const QString name =
            m_flow->getFlowObject(connection.getFieldAsString("Destobject")).getFieldAsString("Name");
        if (connection.getFieldAsString("IncludeMask") == QLatin1String("All Other Files"))
            allOther.append(name);
        else
            ordinary.append(name);
    }
    return ordinary.isEmpty() ? allOther : ordinary;
}

void tst_DemoFlow::sortsByType()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    const QString path = m_demo + "/Input/" + name;
    QVERIFY(TestSupport::writeFile(path, "job"));
    QCOMPARE(outputsTaking(path), QStringList{output});
}

void tst_DemoFlow::folderGoesOneWay_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("output");
    QTest::newRow("pdf and text") << QStringList{"a.pdf", "b.txt"} << "PDF";
    QTest::newRow("pdf, image and text") << QStringList{"c.txt", "b.jpg", "a.pdf"} << "PDF";
    QTest::newRow("image and text") << QStringList{"a.png", "b.csv"} << "Images";
    QTest::newRow("text only") << QStringList{"a.txt", "b.xml"} << "Text";
    QTest::newRow("other files") << QStringList{"a.zip"} << "Other";
    QTest::newRow("empty") << QStringList{} << "Other";
}

void tst_DemoFlow::folderGoesOneWay()
{
    QFETCH(QStringList, files);
    QFETCH(QString, output);
    const QString folder = m_demo + "/Input/" + QTest::currentDataTag();
    QVERIFY(QDir().mkpath(folder));
    for (const QString &file : std::as_const(files))
        QVERIFY(TestSupport::writeFile(folder + "/" + file, "job"));
    QCOMPARE(outputsTaking(folder), QStringList{output});
}

void tst_DemoFlow::recordedAsRunning()
{
    const QString records = m_root.filePath("records.conf");
    QVERIFY(TestSupport::writeFile(records, "[General]\nFlowsToReactivate=\nVersionChanged=Yes\n"));
    QVERIFY(makeDemo(m_demo, m_root.filePath("flows/Flow_1.xml"), records));
    QCOMPARE(TestSupport::readFile(records),
             QByteArray("[General]\nFlowsToReactivate=1\nVersionChanged=Yes\n"));
}

namespace {

const int kIdleThreadsMost = 20;  // of the idle server with one flow active (18 seen)

} // namespace

// scripts/run as a user meets it: the banner's commands reach the running
// demo, a dropped file comes out under its own name, and a second run
// changes nothing and says the demo runs.
void tst_DemoFlow::runScriptStartsTheDemoOnce()
{
    const QString demo = m_root.makeFolder("run demo");
    // The demo's server listens on free ports, never on the fixed ones.
    QVERIFY(TestSupport::giveServerFreePorts(demo + QStringLiteral("/data")).isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DEMO_DIR"), demo);
    environment.insert(QStringLiteral("LOMVARD_RUN_PROGRAM"), QStringLiteral(LOMVARD_SERVICE_PROGRAM));
    environment.remove(QStringLiteral("LOMVARD_DATA_ROOT"));
    const QString script = QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/run");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral("bash"), {script});
    QVERIFY(first.waitForStarted());
    // The server is a child of the script's shell: the printed stop command
    // ends it, also when a check below fails.
    QString stopCommand;
    const auto stopFirst = qScopeGuard([&first, &stopCommand] {
        if (first.state() != QProcess::NotRunning) {
            if (!stopCommand.isEmpty())
                runCommandLine(stopCommand);
            if (!first.waitForFinished(kRunTimeout))
                first.kill();
        }
    });
    QString banner;
    QElapsedTimer timer;
    timer.start();
    while (!banner.contains(QStringLiteral("Stop it:")) && timer.elapsed() < kRunTimeout) {
        first.waitForReadyRead(500);
        banner += QString::fromLocal8Bit(first.readAll());
    }
    const QString status = commandAfter(banner, QStringLiteral("Its status:"));
    const QString stop = commandAfter(banner, QStringLiteral("Stop it:"));
    if (stop.endsWith(QStringLiteral(" -t")))
        stopCommand = stop;
    QVERIFY2(status.endsWith(QStringLiteral(" -v")), qPrintable(banner));
    QVERIFY2(stop.endsWith(QStringLiteral(" -t")), qPrintable(banner));
    // The printed status command, typed in another shell, reaches this demo.
    QString state;
    timer.restart();
    while (!state.contains(QStringLiteral("Status: Server is Running")) && timer.elapsed() < kRunTimeout) {
        QThread::msleep(200);
        state = runCommandLine(status);
    }
    QVERIFY2(state.contains(QStringLiteral("Status: Server is Running")), qPrintable(state));
    QVERIFY(state.contains(QStringLiteral("Data root: ") + demo + QStringLiteral("/data")));

    // A dropped file comes out under its own name.
    QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/photo.jpg"), "JPEG data"));
    const QString arrived = demo + QStringLiteral("/Output/Images/photo.jpg");
    timer.restart();
    while (!QFileInfo::exists(arrived) && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    QVERIFY2(QFileInfo::exists(arrived), qPrintable(TestSupport::tree(demo + QStringLiteral("/Output")).join(',')));
    QCOMPARE(TestSupport::readFile(arrived), QByteArray("JPEG data"));
    QCOMPARE(TestSupport::entries(demo + QStringLiteral("/Output/Images")), QStringList{"photo.jpg"});

    // A dropped folder holding a PDF and a text goes one way: to PDF, and
    // no copy of it to Text. Once the input folder is empty a copy would
    // have been made and sent on already.
    QVERIFY(QDir().mkpath(demo + QStringLiteral("/Input/job folder")));
    QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/job folder/a.pdf"), "PDF data"));
    QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/job folder/b.txt"), "text"));
    const QString folderArrived = demo + QStringLiteral("/Output/PDF/job folder/b.txt");
    timer.restart();
    while ((!QFileInfo::exists(folderArrived) || !TestSupport::entries(demo + QStringLiteral("/Input")).isEmpty())
           && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    QVERIFY2(QFileInfo::exists(folderArrived), qPrintable(TestSupport::tree(demo).join(',')));
    QVERIFY2(TestSupport::entries(demo + QStringLiteral("/Input")).isEmpty(), qPrintable(TestSupport::tree(demo).join(',')));
    QCOMPARE(TestSupport::entries(demo + QStringLiteral("/Output/PDF")), QStringList{"job folder"});
    QCOMPARE(TestSupport::entries(demo + QStringLiteral("/Output/Text")), QStringList{});

    // The idle server with its flow active keeps few threads: those that
    // wait for work an idle shop never gives end after a while.
    const QRegularExpression running(QStringLiteral("Running: yes \\(process (\\d+)\\)"));
    const QString pid = running.match(state).captured(1);
    QVERIFY2(!pid.isEmpty(), qPrintable(state));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    timer.restart();
    while (tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > kIdleThreadsMost
           && timer.elapsed() < kRunTimeout)
        QThread::msleep(200);
    QStringList threads;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads << QString::fromUtf8(TestSupport::readFile(tasks.filePath(task) + "/comm")).trimmed();
    QVERIFY2(threads.size() <= kIdleThreadsMost, qPrintable(threads.join(',')));

    // A second run while the first serves: nothing touched, and it says so.
    const QString flowFile =
        demo + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server/flows/Flow_1.xml");
    const QByteArray flowBefore = TestSupport::readFile(flowFile);
    const QDateTime flowTime = QFileInfo(flowFile).lastModified();
    QVERIFY(!flowBefore.isEmpty());
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral("bash"), {script});
    QVERIFY(second.waitForFinished(kRunTimeout));
    const QString secondOutput = QString::fromLocal8Bit(second.readAll());
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(secondOutput.contains(QRegularExpression(QStringLiteral("already running \\(process \\d+\\);\n"))),
             qPrintable(secondOutput));
    QVERIFY2(!secondOutput.contains(QStringLiteral("Drop files into")), qPrintable(secondOutput));
    QCOMPARE(commandAfter(secondOutput, QStringLiteral("Stop it:")), stop);
    QCOMPARE(TestSupport::readFile(flowFile), flowBefore);
    QCOMPARE(QFileInfo(flowFile).lastModified(), flowTime);

    // The printed stop command ends the demo in order.
    int stopped = -1;
    const QString stopOutput = runCommandLine(stop, &stopped);
    QCOMPARE(stopped, 0);
    QVERIFY2(first.waitForFinished(kRunTimeout), qPrintable(stopOutput));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

namespace {

// A shop's own flow: one folder to another, under the name new flows get.
QByteArray shopFlow(const QString &in, const QString &out)
{
    const auto folder = [](int id, const QString &path) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type>"
                              "<Name>Folder %1</Name><Path>%2</Path></Fields></Object>")
            .arg(id)
            .arg(path.toHtmlEscaped());
    };
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"1\" State=\"Ready\">"
                           "<Header><Fields><Name>My shop flow</Name><FlowFolder>My shop flow</FlowFolder>"
                           "<LastObjId>3</LastObjId></Fields></Header>")
            + folder(1, in) + folder(2, out)
            + QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields><Type>Move</Type>"
                             "<Sourceobject>1</Sourceobject><Destobject>2</Destobject><Hold>No</Hold>"
                             "</Fields></Object></Data>\n"))
        .toUtf8();
}

} // namespace

// scripts/run on a data root that has a shop's own flows (the demo flow
// deleted, the next new flow named as the demo's was): the flow and the
// server's record of the flows to reactivate are left as they are, and the
// flow runs again.
void tst_DemoFlow::runScriptKeepsTheShopsFlows()
{
    const QString demo = m_root.makeFolder("shop demo");
    const QString in = m_root.makeFolder("shop demo/Shop in");
    const QString out = m_root.makeFolder("shop demo/Shop out");
    const QString appData = demo + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server");
    const QString flowFile = appData + QStringLiteral("/flows/Flow_1.xml");
    const QString records = demo + QStringLiteral("/data/settings/user/Tamsel Software/Lomvard Server.conf");
    const QByteArray flow = shopFlow(in, out);
    const QByteArray recorded("[General]\nFlowsToReactivate=1\nVersionChanged=Yes\n");
    QVERIFY(TestSupport::writeFile(flowFile, flow));
    QVERIFY(TestSupport::writeFile(records, recorded));

    DemoRun run(demo);
    const QString started = run.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QString banner = run.banner();
    QElapsedTimer timer;
    QVERIFY2(!banner.contains(QStringLiteral("Drop files into")), qPrintable(banner));
    QCOMPARE(TestSupport::readFile(flowFile), flow);
    QCOMPARE(TestSupport::readFile(records), recorded);
    QCOMPARE(TestSupport::entries(appData + QStringLiteral("/flows")), QStringList{"Flow_1.xml"});

    // The shop's flow was running, so it runs again.
    QVERIFY(TestSupport::writeFile(in + QStringLiteral("/order.pdf"), "order"));
    timer.restart();
    while (TestSupport::entries(out).isEmpty() && timer.elapsed() < kRunTimeout)
        QThread::msleep(100);
    QCOMPARE(TestSupport::entries(out).size(), 1);
    QVERIFY2(TestSupport::entries(out).constFirst().endsWith(QStringLiteral("order.pdf")),
             qPrintable(TestSupport::entries(out).join(',')));
    QCOMPARE(TestSupport::readFile(flowFile), flow);

    QCOMPARE(run.stop(), QString());
    QCOMPARE(run.process().exitCode(), 0);
}

namespace {

// A list mask of file types as the designer writes one.
QString typesMask(const QString &field, const QString &pattern)
{
    const QString list = QStringLiteral("<ValueDescription Type=\"types\"><Value patterns=\"%1\">%1</Value>"
                                        "</ValueDescription>")
                             .arg(pattern);
    return QStringLiteral("<%1 Subtype=\"types\">%2</%1>").arg(field, list.toHtmlEscaped());
}

// `count` more filter connections from the demo's drop folder to "Other",
// numbered from `firstId`, each with masks of its own that no job of the
// test matches: an include and an exclude mask, every tenth an include
// mask alone.
QByteArray withFilterConnections(QByteArray flow, int firstId, int count)
{
    QString more;
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        more += QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>Filter</Type>"
                               "<Name>Extra %1</Name><Straightline>Yes</Straightline>"
                               "<CorneringFactor>0</CorneringFactor><Sourceobject>1</Sourceobject>"
                               "<Destobject>5</Destobject><Hold>No</Hold>")
                    .arg(id)
            + typesMask(QStringLiteral("IncludeMask"), QStringLiteral("*.in%1").arg(id))
            + (i % 10 == 0 ? QStringLiteral("<ExcludeMask Subtype=\"nofiles\">No Files</ExcludeMask>")
                           : typesMask(QStringLiteral("ExcludeMask"), QStringLiteral("skip%1-*").arg(id)))
            + QStringLiteral("</Fields></Object>");
    }
    const int end = flow.lastIndexOf("</Data>");
    if (end < 0)
        return QByteArray();
    flow.insert(end, more.toUtf8());
    const QByteArray last = "<LastObjId>9</LastObjId>";
    if (!flow.contains(last))
        return QByteArray();
    flow.replace(last, "<LastObjId>" + QByteArray::number(firstId + count - 1) + "</LastObjId>");
    return flow;
}

} // namespace

// The demo flow with 300 more filter connections, each with masks of its
// own (more mask texts than a job thread keeps filters for, so that its
// cache starts again, also between a connection's include and exclude
// look-ups), run by the server program: the jobs arrive where the demo
// sends them and the server keeps running, also across a restart with
// jobs waiting.
void tst_DemoFlow::manyFilterConnections()
{
    const QString demo = m_root.makeFolder("many filters");
    const QString data = demo + QStringLiteral("/data");
    const QString flowFile = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows/Flow_1.xml");
    QVERIFY(makeDemoFolder(demo));
    const QByteArray flow = withFilterConnections(TestSupport::readFile(flowFile), 10, 300);
    QVERIFY(!flow.isEmpty());
    QVERIFY(TestSupport::writeFile(flowFile, flow));
    std::unique_ptr<DVCore::Flow> read(DVCore::Flow::open(flowFile));
    QVERIFY(read);
    QCOMPARE(read->getOutgoingConnections("1").size(), 304);
    // The masks are read as written: they take their own files only.
    const DVCore::FlowObject extra = read->getFlowObject("11");
    QVERIFY(extra.checkFileFilters(QFileInfo(demo + QStringLiteral("/Input/a.in11"))));
    QVERIFY(!extra.checkFileFilters(QFileInfo(demo + QStringLiteral("/Input/skip11-a.in11"))));
    QVERIFY(!extra.checkFileFilters(QFileInfo(demo + QStringLiteral("/Input/a.zip"))));
    QVERIFY(TestSupport::giveServerFreePorts(data).isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), data);
    QProcess server;
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    const auto stopServer = qScopeGuard([&] {
        if (server.state() == QProcess::NotRunning)
            return;
        QProcess stop;
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-t")});
        stop.waitForFinished(kRunTimeout);
        if (!server.waitForFinished(kRunTimeout)) {
            server.kill();
            server.waitForFinished(kRunTimeout);
        }
    });

    const QList<QPair<QString, QString>> kinds{{"pdf", "PDF"}, {"jpg", "Images"}, {"png", "Images"},
                                               {"txt", "Text"}, {"zip", "Other"}};
    constexpr int kJobs = 20;
    // Two runs: the second starts with jobs waiting on disk, as a server
    // that stopped on its first jobs would.
    for (int run = 0; run < 2; ++run) {
        const int first = run * kJobs;
        if (run == 1) {
            for (int i = first; i < first + kJobs; ++i) {
                const auto &kind = kinds.at(i % kinds.size());
                QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/job%1.%2").arg(i).arg(kind.first),
                                               QByteArray::number(i)));
            }
        }
        server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-e")});
        QVERIFY(server.waitForStarted(kRunTimeout));
        if (run == 0) {
            for (int i = first; i < first + kJobs; ++i) {
                const auto &kind = kinds.at(i % kinds.size());
                QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/job%1.%2").arg(i).arg(kind.first),
                                               QByteArray::number(i)));
            }
        }
        const auto missingJobs = [&] {
            QStringList missing;
            for (int i = first; i < first + kJobs; ++i) {
                const auto &kind = kinds.at(i % kinds.size());
                const QString arrived =
                    demo + QStringLiteral("/Output/%1/job%2.%3").arg(kind.second).arg(i).arg(kind.first);
                if (TestSupport::readFile(arrived) != QByteArray::number(i))
                    missing << arrived;
            }
            return missing;
        };
        QStringList missing = missingJobs();
        QElapsedTimer timer;
        timer.start();
        // Until all have arrived, or the server has ended (the wait returns
        // at once then).
        while (!missing.isEmpty() && server.state() == QProcess::Running && timer.elapsed() < kRunTimeout) {
            server.waitForFinished(100);
            missing = missingJobs();
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("server %1; missing: %2")
                                                   .arg(server.state() == QProcess::Running ? "running" : "ended")
                                                   .arg(missing.join(QLatin1Char(',')))));
        QCOMPARE(TestSupport::entries(demo + QStringLiteral("/Input")), QStringList{});
        QCOMPARE(server.state(), QProcess::Running);
        // Each job once, in its own folder only: no extra connection took one.
        QMap<QString, QStringList> expected;
        for (int i = 0; i < first + kJobs; ++i) {
            const auto &kind = kinds.at(i % kinds.size());
            expected[kind.second] << QStringLiteral("job%1.%2").arg(i).arg(kind.first);
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QStringList names = it.value();
            names.sort();
            QStringList found = TestSupport::entries(demo + QStringLiteral("/Output/") + it.key());
            found.sort();
            QCOMPARE(found, names);
        }

        QProcess stop;
        stop.setProcessEnvironment(environment);
        stop.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-t")});
        QVERIFY(stop.waitForFinished(kRunTimeout));
        QVERIFY(server.waitForFinished(kRunTimeout));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }
}

namespace {

// The ticket files below `tickets` whose text names `path`.
QStringList ticketsNaming(const QString &tickets, const QString &path)
{
    QStringList found;
    QDirIterator it(tickets, {QStringLiteral("*.ijt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (TestSupport::readFile(file).contains(path.toHtmlEscaped().toUtf8()))
            found << file;
    }
    return found;
}

} // namespace

// A job that came out of the demo under its own name keeps its ticket,
// which names it there, across a restart of the server within the hours
// the preferences keep tickets: the clean-up at the start marks it for
// later instead of deleting it as gone.
void tst_DemoFlow::finishedJobsTicketSurvivesRestart()
{
    const QString demo = m_root.makeFolder("kept tickets");
    const QString data = demo + QStringLiteral("/data");
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    QVERIFY(makeDemoFolder(demo));
    QVERIFY(TestSupport::giveServerFreePorts(data).isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), data);
    QProcess server;
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    const auto stop = [&] {
        QProcess stopper;
        stopper.setProcessEnvironment(environment);
        stopper.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-t")});
        stopper.waitForFinished(kRunTimeout);
        return server.waitForFinished(kRunTimeout) && server.exitStatus() == QProcess::NormalExit
            && server.exitCode() == 0;
    };
    const auto stopServer = qScopeGuard([&] {
        if (server.state() != QProcess::NotRunning && !stop()) {
            server.kill();
            server.waitForFinished(kRunTimeout);
        }
    });

    const QStringList arrived{demo + QStringLiteral("/Output/Images/photo.jpg"),
                              demo + QStringLiteral("/Output/Other/archive.zip")};
    server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted(kRunTimeout));
    for (const QString &path : arrived)
        QVERIFY(TestSupport::writeFile(demo + QStringLiteral("/Input/") + QFileInfo(path).fileName(), "job"));
    // Each job's ticket names the job where it came out. A job that leaves
    // the flow without its prefix gets its ticket's new text first and then
    // moves: both are waited for.
    QMap<QString, QString> tickets;
    for (const QString &path : arrived) {
        QVERIFY2(QTest::qWaitFor([&] {
            return ticketsNaming(appData + "/tickets", path).size() == 1 && QFileInfo::exists(path);
        }, kRunTimeout),
                 qPrintable(path + ": " + TestSupport::tree(demo + QStringLiteral("/Output")).join(',')));
        tickets.insert(path, ticketsNaming(appData + "/tickets", path).first());
    }
    QVERIFY(stop());

    // The clean-up at the next start judges the tickets: each is marked
    // for later, and none is deleted.
    server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted(kRunTimeout));
    for (auto it = tickets.cbegin(); it != tickets.cend(); ++it) {
        const QString ticket = it.value();
        QVERIFY(QTest::qWaitFor(
            [&] { return !QFileInfo::exists(ticket) || TestSupport::readFile(ticket).contains("CheckTime"); },
            kRunTimeout));
        QVERIFY2(QFileInfo::exists(ticket), qPrintable(it.key()));
        QVERIFY(TestSupport::readFile(ticket).contains(it.key().toHtmlEscaped().toUtf8()));
        QVERIFY(QFileInfo::exists(it.key()));
    }
}

QTEST_MAIN(tst_DemoFlow)
#include "tst_demoflow.moc"
