// The designer program of this build, offscreen, against the real server
// program beside it, in a data root of the test's own on free ports of
// 127.0.0.1.
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "platform/instance/singleinstance.h"
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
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
    void laterStartsHandOverAndEnd();

private:
    QProcessEnvironment environment(int quitAfterMs) const;
    // The server's own answer to "-v" in this data root.
    QString serverVersionReport() const;
    bool finishes(QProcess &process, int timeoutMs = kTimeout);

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
    QProcess designer;
    ProcessGuard guard{&designer};
    designer.setProcessEnvironment(environment(1500));
    designer.setProcessChannelMode(QProcess::ForwardedChannels);
    designer.start(kProgram, {});
    QVERIFY2(designer.waitForStarted(), qPrintable(designer.errorString()));
    QVERIFY(finishes(designer));
    QCOMPARE(designer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(designer.exitCode(), 0);
    const QString report = serverVersionReport();
    QVERIFY2(report.contains(QStringLiteral("Installed: ")) && !report.contains(QStringLiteral("Installed: no")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Running: no")), qPrintable(report));
    // The designer's layout of the first start was stored.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/View")).toInt(), 1);
    QVERIFY(!ConfigurationManager::getValue(QStringLiteral("Workspace/ViewLayout1")).toByteArray().isEmpty());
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

    QFile package(m_root->filePath(QStringLiteral("Hand over.sflow")));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write("not a flow package");
    package.close();

    const QList<QStringList> laterArguments = {{}, {package.fileName()}};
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
