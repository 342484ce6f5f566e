// The sample flow that scripts/run puts into the demo data root.
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

bool makeDemo(const QString &demo, const QString &flow, const QString &records)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"), demo, flow, records});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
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
    void recordedAsRunning();
    void runScriptStartsTheDemoOnce();

private:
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

void tst_DemoFlow::sortsByType()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    const QString path = m_demo + "/Input/" + name;
    QVERIFY(TestSupport::writeFile(path, "job"));
    QStringList accepting;
    for (const DVCore::FlowObject &connection : m_flow->getOutgoingConnections("1")) {
        if (connection.checkFileFilters(QFileInfo(path)))
            accepting.append(m_flow->getFlowObject(connection.getFieldAsString("Destobject")).getFieldAsString("Name"));
    }
    QCOMPARE(accepting, QStringList{output});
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

const int kRunTimeout = 120000; // a sanitizer build starts slowly

// Runs a shell command line as printed for a user.
QString runCommandLine(const QString &line, int *exitCode = nullptr)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    if (!shell.waitForFinished(kRunTimeout))
        shell.kill();
    if (exitCode)
        *exitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    return QString::fromLocal8Bit(shell.readAll());
}

// The command after `label` in the demo's banner.
QString commandAfter(const QString &banner, const QString &label)
{
    const QRegularExpression line(QRegularExpression::escape(label)
                                  + QStringLiteral("\\s+(?:Ctrl-C here, or )?(.+)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(banner).captured(1).trimmed();
}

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
    const auto stopFirst = qScopeGuard([&first] {
        if (first.state() != QProcess::NotRunning) {
            first.terminate();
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
    QVERIFY2(secondOutput.contains(QStringLiteral("already running")), qPrintable(secondOutput));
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

QTEST_MAIN(tst_DemoFlow)
#include "tst_demoflow.moc"
