// The designer program of this build, offscreen, against the real server
// program beside it, in a data root of the test's own on free ports of
// 127.0.0.1.
#include "serverprogram.h"
#include "soaprecorder.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/files/ziphelper.h"
#include "guilib/connection/sarocconnection.h"
#include "guilib/shell/configurationmanager.h"
#include "platform/instance/singleinstance.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using Omvika::ConfigurationManager;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_DESIGNER_PROGRAM);
const QString kServer = QStringLiteral(LOMVARD_SERVICE_DIR) + QStringLiteral("/Lomvard_Service");
const char *const kArguments[] = {"tst_designerprogram", nullptr};
constexpr int kTimeout = 120000;

// Ends a process the test started when it outlives the test.
struct ProcessGuard
{
    QProcess *process;
    ~ProcessGuard()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(kTimeout);
        }
    }
};

} // namespace

class TestDesignerProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void builtBesideTheServer();
    void startsTheServerAndShutsItDownOnClose();
    void asksForFlowsAndCatalogueBeforeSettingsBeforeDatabases();
    void laterStartsHandOverAndEnd();

private:
    QProcessEnvironment environment(int quitAfterMs) const;
    // The server's own answer to "-v" in this data root.
    QString serverVersionReport() const;
    bool finishes(QProcess &process, int timeoutMs = kTimeout);
    // Runs the designer without arguments until it closes its window by
    // itself shortly after the start-up; empty when it ended with 0, else
    // what went wrong.
    QString runUntilItClosesItself();
    // The flows the running server holds (their XML), asked as the
    // designer asks; empty when it does not answer.
    QStringList serverFlows() const;

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestDesignerProgram::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    DVCore::AppPaths::setDataRoot(m_root->path());
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), kArguments);
    QTcpServer designer;
    QTcpServer client;
    QVERIFY(designer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QVERIFY(client.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, designer.serverPort());
    ConfigurationManager::setValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
                                   client.serverPort());
}

void TestDesignerProgram::cleanup()
{
    // A server left running by a failed case is stopped by its own request.
    QProcess stop;
    stop.setProcessEnvironment(environment(-1));
    stop.start(kServer, {QStringLiteral("-t")});
    stop.waitForFinished(kTimeout);
    DVCore::EnvManager::finalize();
    DVCore::AppPaths::setDataRoot(QString());
    m_root.reset();
}

QProcessEnvironment TestDesignerProgram::environment(int quitAfterMs) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_root->path());
    if (quitAfterMs >= 0)
        env.insert(QStringLiteral("LOMVARD_DESIGNER_QUIT_AFTER_MS"), QString::number(quitAfterMs));
    else
        env.remove(QStringLiteral("LOMVARD_DESIGNER_QUIT_AFTER_MS"));
    return env;
}

QString TestDesignerProgram::serverVersionReport() const
{
    QProcess report;
    report.setProcessEnvironment(environment(-1));
    report.start(kServer, {QStringLiteral("-v")});
    report.waitForFinished(kTimeout);
    return QString::fromUtf8(report.readAllStandardOutput());
}

bool TestDesignerProgram::finishes(QProcess &process, int timeoutMs)
{
    return process.waitForFinished(timeoutMs);
}

QString TestDesignerProgram::runUntilItClosesItself()
{
    QProcess designer;
    ProcessGuard guard{&designer};
    designer.setProcessEnvironment(environment(1500));
    designer.setProcessChannelMode(QProcess::ForwardedChannels);
    designer.start(kProgram, {});
    if (!designer.waitForStarted())
        return designer.errorString();
    if (!finishes(designer))
        return QStringLiteral("The designer did not end");
    if (designer.exitStatus() != QProcess::NormalExit || designer.exitCode() != 0)
        return QStringLiteral("The designer ended with %1 (%2)")
            .arg(designer.exitCode())
            .arg(designer.exitStatus() == QProcess::NormalExit ? "exit" : "crash");
    return QString();
}

QStringList TestDesignerProgram::serverFlows() const
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"),
                               ConfigurationManager::getValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT)
                                   .toInt());
    QSignalSpy arrived(&connection, &SarocConnection::allFlowsArrived);
    QSignalSpy failed(&connection, &SarocConnection::tcpError);
    connection.getAllFlows();
    QElapsedTimer timer;
    timer.start();
    while (arrived.isEmpty() && failed.isEmpty() && timer.elapsed() < kTimeout)
        arrived.wait(200);
    return arrived.isEmpty() ? QStringList() : arrived.first().first().value<FlowList>();
}

void TestDesignerProgram::builtBesideTheServer()
{
    QCOMPARE(QFileInfo(kProgram).absolutePath(),
             QFileInfo(QStringLiteral(LOMVARD_SERVICE_DIR)).absoluteFilePath());
    QCOMPARE(QFileInfo(kProgram).fileName(), QStringLiteral("Lomvard"));
}

void TestDesignerProgram::startsTheServerAndShutsItDownOnClose()
{
    // Fresh settings: the designer installs and starts the server, comes up
    // against it and, closed with no flow running, shuts it down.
    const QString ran = runUntilItClosesItself();
    QVERIFY2(ran.isEmpty(), qPrintable(ran));
    const QString report = serverVersionReport();
    QVERIFY2(report.contains(QStringLiteral("Installed: ")) && !report.contains(QStringLiteral("Installed: no")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Running: no")), qPrintable(report));
    // The designer's layout of the first start was stored.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/View")).toInt(), 1);
    QVERIFY(!ConfigurationManager::getValue(QStringLiteral("Workspace/ViewLayout1")).toByteArray().isEmpty());
}

void TestDesignerProgram::asksForFlowsAndCatalogueBeforeSettingsBeforeDatabases()
{
    // The server runs already; the designer reaches it through a recorder
    // of the operations it asks for, comes up and, closed with no flow
    // running, shuts the server down.
    ServerProgram server;
    const QString error = server.start(kServer, m_root->path(), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    SoapRecorder recorder(quint16(server.designerPort()));
    QVERIFY(recorder.port() != 0);
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, recorder.port());

    const QString ran = runUntilItClosesItself();
    QVERIFY2(ran.isEmpty(), qPrintable(ran));
    QVERIFY(server.waitForExit(kTimeout));
    QCOMPARE(server.exitCode(), 0);
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));

    const QStringList asked = recorder.operations();
    const auto first = [&asked](const char *operation) {
        return asked.indexOf(QString::fromLatin1(operation));
    };
    const QString order = asked.join(QLatin1Char(' '));
    for (const char *operation : {"GetAllFlows07", "GetUIXml", "GetServerSettings", "GetDatabase"})
        QVERIFY2(first(operation) >= 0, qPrintable(QString::fromLatin1(operation) + QStringLiteral(" in ") + order));
    QVERIFY2(first("GetAllFlows07") < first("GetServerSettings"), qPrintable(order));
    QVERIFY2(first("GetUIXml") < first("GetServerSettings"), qPrintable(order));
    QVERIFY2(first("GetServerSettings") < first("GetDatabase"), qPrintable(order));
}

void TestDesignerProgram::laterStartsHandOverAndEnd()
{
    QProcess first;
    ProcessGuard guard{&first};
    first.setProcessEnvironment(environment(-1));
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(kProgram, {});
    QVERIFY2(first.waitForStarted(), qPrintable(first.errorString()));
    const QString key = SingleInstance::keyFor(QStringLiteral("Lomvard"), m_root->path());
    QElapsedTimer timer;
    timer.start();
    // The instance answers once its event loop runs (after the start-up).
    while (timer.elapsed() < kTimeout && first.state() == QProcess::Running
           && !SingleInstance(key).sendMessage(QStringLiteral("ctrl"), 1000))
        QThread::msleep(100);
    QVERIFY(first.state() == QProcess::Running);
    QCOMPARE(SingleInstance::runningPid(key), first.processId());

    // A flow package as the server exports one: "flow.xml" in a zip file.
    const QString flowName = QStringLiteral("Handed over");
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("package")));
    QFile flowXml(m_root->filePath(QStringLiteral("package/flow.xml")));
    QVERIFY(flowXml.open(QIODevice::WriteOnly));
    flowXml.write(QStringLiteral("<Data Id=\"5\"><Header><Fields><Name>%1</Name><FlowFolder>%1</FlowFolder>"
                                 "<LastObjId>0</LastObjId></Fields></Header></Data>")
                      .arg(flowName)
                      .toUtf8());
    flowXml.close();
    const QString package = m_root->filePath(QStringLiteral("Hand over.sflow"));
    QVERIFY(ZipHelper::compressFolderContents(m_root->filePath(QStringLiteral("package")), package, false,
                                                     QString(), -1));
    const auto holdsTheFlow = [&flowName](const QStringList &flows) {
        return std::any_of(flows.cbegin(), flows.cend(), [&flowName](const QString &xml) {
            return xml.contains(QStringLiteral("<Name>%1</Name>").arg(flowName));
        });
    };
    QVERIFY(!holdsTheFlow(serverFlows()));

    const QList<QStringList> laterArguments = {{}, {package}};
    for (const QStringList &arguments : laterArguments) {
        QProcess later;
        ProcessGuard laterGuard{&later};
        later.setProcessEnvironment(environment(-1));
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(kProgram, arguments);
        QVERIFY(later.waitForStarted());
        QVERIFY(finishes(later));
        QCOMPARE(later.exitCode(), 0);
        QVERIFY(first.state() == QProcess::Running);
    }
    // The first imports what the later one handed over: the flow reaches
    // the server.
    QElapsedTimer importing;
    importing.start();
    bool imported = false;
    while (!imported && importing.elapsed() < kTimeout && first.state() == QProcess::Running) {
        imported = holdsTheFlow(serverFlows());
        if (!imported)
            QThread::msleep(200);
    }
    QVERIFY(imported);

    // SIGTERM closes the first as its window's close would: with no flow
    // running the server is shut down.
    first.terminate();
    QVERIFY(finishes(first));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    const QString report = serverVersionReport();
    QVERIFY2(report.contains(QStringLiteral("Running: no")), qPrintable(report));
}

QTEST_GUILESS_MAIN(TestDesignerProgram)
#include "tst_designerprogram.moc"
