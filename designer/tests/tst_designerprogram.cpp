// The designer program of this build, offscreen, against the real server
// program beside it, in a data root of the test's own on free ports of
// 127.0.0.1.
#include "serverprogram.h"
#include "soaprecorder.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/files/ziphelper.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/shell/configurationmanager.h"
#include "platform/instance/singleinstance.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSize>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>
#include <sys/types.h>

using Omvika::ConfigurationManager;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_DESIGNER_PROGRAM);
const QString kServer = QStringLiteral(LOMVARD_SERVICE_DIR) + QStringLiteral("/Lomvard_Service");
const char *const kArguments[] = {"tst_designerprogram", nullptr};
constexpr int kTimeout = 120000;
const QSize kScreen(1600, 1000);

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

// What the program wrote on its standard error until it wrote `text`,
// ended, or the bound passed.
QByteArray readErrorsUntil(QProcess &program, const QByteArray &text)
{
    QByteArray errors;
    QElapsedTimer timer;
    timer.start();
    while (!errors.contains(text) && timer.elapsed() < kTimeout && program.state() == QProcess::Running) {
        program.waitForReadyRead(200);
        errors += program.readAllStandardError();
    }
    return errors;
}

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
    void endsWhileTheServerDoesNotAnswer();
    void closesInOrderWithAFlowRunning_data();
    void closesInOrderWithAFlowRunning();
    void endsWhenTheServerCannotStart_data();
    void endsWhenTheServerCannotStart();

private:
    QProcessEnvironment environment(int quitAfterMs) const;
    // The server's own answer to "-v" in this data root.
    QString serverVersionReport() const;
    bool finishes(QProcess &process, int timeoutMs = kTimeout);
    // Starts the designer without arguments and waits until its instance
    // answers (an event loop runs); false when it ended first or did not
    // in time.
    bool startServing(QProcess &designer) const;
    // Runs the designer without arguments until it closes its window by
    // itself shortly after the start-up; empty when it ended with 0, else
    // what went wrong.
    QString runUntilItClosesItself();
    // The flows the running server holds (their XML), asked as the
    // designer asks; empty when it does not answer.
    QStringList serverFlows() const;

    // A flow package as the server exports one ("flow.xml" in a zip file)
    // holding `flowXml`; its path, empty on failure.
    QString makePackage(const QString &name, const QString &flowXml) const;
    // Imports the package into the server on `port` and starts its flow
    // there, as another designer would; the flow's id once the server says
    // it runs, else empty.
    QString startFlowOnServer(const QString &package, int port) const;
    // What the server on `port` says of the flow's state; empty when it
    // does not answer.
    static QString flowStatus(const QString &id, int port);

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
    QFile screens(m_root->filePath(QStringLiteral("screens.json")));
    QVERIFY(screens.open(QIODevice::WriteOnly));
    screens.write(QStringLiteral(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": %1, "height": %2,
                                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                      .arg(kScreen.width())
                      .arg(kScreen.height())
                      .toUtf8());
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
    // A screen larger than the window's minimum, so that a first start's
    // size says whether it follows the screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + m_root->filePath(QStringLiteral("screens.json")));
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

bool TestDesignerProgram::startServing(QProcess &designer) const
{
    designer.setProcessEnvironment(environment(-1));
    designer.setProcessChannelMode(QProcess::ForwardedChannels);
    designer.start(kProgram, {});
    if (!designer.waitForStarted())
        return false;
    const QString key = SingleInstance::keyFor(QStringLiteral("Lomvard"), m_root->path());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout && designer.state() == QProcess::Running
           && !SingleInstance(key).sendMessage(QStringLiteral("ctrl"), 1000))
        QThread::msleep(100);
    return designer.state() == QProcess::Running && SingleInstance::runningPid(key) == designer.processId();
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

QString TestDesignerProgram::makePackage(const QString &name, const QString &flowXml) const
{
    const QString folder = m_root->filePath(name + QStringLiteral(" package"));
    if (!QDir().mkpath(folder))
        return QString();
    QFile file(folder + QStringLiteral("/flow.xml"));
    if (!file.open(QIODevice::WriteOnly) || file.write(flowXml.toUtf8()) < 0)
        return QString();
    file.close();
    const QString package = m_root->filePath(name + QStringLiteral(".sflow"));
    return ZipHelper::compressFolderContents(folder, package, false, QString(), -1) ? package : QString();
}

QString TestDesignerProgram::startFlowOnServer(const QString &package, int port) const
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), port);
    QSignalSpy imported(&connection, &SarocConnection::flowImported);
    QSignalSpy started(&connection, &SarocConnection::flowStarted);
    QSignalSpy failed(&connection, &SarocConnection::tcpError);
    const auto waitFor = [&failed](QSignalSpy &spy) {
        QElapsedTimer timer;
        timer.start();
        while (spy.isEmpty() && failed.isEmpty() && timer.elapsed() < kTimeout)
            spy.wait(200);
        return !spy.isEmpty();
    };
    connection.importFlow(package);
    if (!waitFor(imported))
        return QString();
    const QString xml = imported.first().first().toString();
    const QRegularExpression idAttribute(QStringLiteral("<Data[^>]*\\sId=\"(\\d+)\""));
    const QString id = idAttribute.match(xml).captured(1);
    if (id.isEmpty())
        return QString();
    connection.startFlow(id);
    if (!waitFor(started))
        return QString();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout) {
        if (flowStatus(id, port) == QLatin1String("Running"))
            return id;
        QThread::msleep(100);
    }
    return QString();
}

QString TestDesignerProgram::flowStatus(const QString &id, int port)
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), port);
    QSignalSpy arrived(&connection, &SarocConnection::flowStatusArrived);
    connection.getFlowStatus(id);
    return arrived.isEmpty() ? QString() : arrived.first().at(1).toString();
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
    // The designer's layout of the first start was stored; its window took
    // most of the screen.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("Workspace/WindowSize")).toSize(), kScreen * 9 / 10);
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
    QVERIFY(startServing(first));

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
        later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        later.start(kProgram, arguments);
        QVERIFY(later.waitForStarted());
        QVERIFY(finishes(later));
        QCOMPARE(later.exitCode(), 0);
        // It says that the running designer took over.
        const QString said = QString::fromLocal8Bit(later.readAllStandardOutput());
        QVERIFY2(said.contains(QStringLiteral("The designer runs already on this data root (process %1)")
                                   .arg(first.processId())),
                 qPrintable(said));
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

void TestDesignerProgram::endsWhileTheServerDoesNotAnswer()
{
    // The server is there but answers nothing (stopped, as one held up
    // would be): the designer's calls to it block. SIGTERM still ends the
    // designer in order, soon, instead of after the calls' own bounds (two
    // minutes and more).
    QProcess designer;
    ProcessGuard guard{&designer};
    QVERIFY(startServing(designer));
    // The instance may answer from a wait of the start-up, before the
    // server runs.
    const QRegularExpression runningServer(QStringLiteral("Running: yes \\(process (\\d+)\\)"));
    QRegularExpressionMatch running;
    QElapsedTimer starting;
    starting.start();
    while (!(running = runningServer.match(serverVersionReport())).hasMatch() && starting.elapsed() < kTimeout
           && designer.state() == QProcess::Running)
        QThread::msleep(200);
    QVERIFY(running.hasMatch());
    const pid_t server = pid_t(running.captured(1).toLongLong());
    QCOMPARE(::kill(server, SIGSTOP), 0);
    struct Resume
    {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    // The designer's next status call now waits on the server.
    QThread::msleep(2500);

    QElapsedTimer ending;
    ending.start();
    designer.terminate();
    QVERIFY2(finishes(designer, 60000), "The designer did not end within a minute of SIGTERM");
    QCOMPARE(designer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(designer.exitCode(), 0);
    QVERIFY2(ending.elapsed() < 45000, qPrintable(QString::number(ending.elapsed())));
}

void TestDesignerProgram::closesInOrderWithAFlowRunning_data()
{
    // How the designer is told to end: a signal, or the unattended quit
    // after the start-up; and whether a modal box is open at that moment.
    QTest::addColumn<int>("signalNumber"); // 0: the quit of LOMVARD_DESIGNER_QUIT_AFTER_MS
    QTest::addColumn<bool>("withBox");
    // The dialog the designer opens once its start-up is over
    // (LOMVARD_DESIGNER_OPEN_AT_START); the signal comes while it is up.
    QTest::addColumn<QString>("opened");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << QString();
    QTest::newRow("SIGINT") << int(SIGINT) << false << QString();
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << QString();
    QTest::newRow("unattended quit") << 0 << false << QString();
    QTest::newRow("SIGTERM with the please-wait box open") << int(SIGTERM) << true << QString();
    QTest::newRow("SIGTERM with the new-flow wizard open") << int(SIGTERM) << false << QStringLiteral("wizard");
    QTest::newRow("SIGINT with the new-flow wizard open") << int(SIGINT) << false << QStringLiteral("wizard");
    QTest::newRow("SIGTERM with the preferences open") << int(SIGTERM) << false << QStringLiteral("preferences");
    QTest::newRow("SIGINT with the preferences open") << int(SIGINT) << false << QStringLiteral("preferences");
    QTest::newRow("SIGTERM with the close question open")
        << int(SIGTERM) << false << QStringLiteral("close-question");
    QTest::newRow("SIGINT with the close question open")
        << int(SIGINT) << false << QStringLiteral("close-question");
    QTest::newRow("SIGHUP with the close question open")
        << int(SIGHUP) << false << QStringLiteral("close-question");
    QTest::newRow("unattended quit with the close question open") << 0 << false << QStringLiteral("close-question");
}

void TestDesignerProgram::closesInOrderWithAFlowRunning()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, withBox);
    QFETCH(QString, opened);
    ServerProgram server;
    const QString error = server.start(kServer, m_root->path(), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString running = makePackage(QStringLiteral("Running"),
                                        QStringLiteral("<Data Id=\"5\"><Header><Fields><Name>Keeps running</Name>"
                                                       "<FlowFolder>Keeps running</FlowFolder><LastObjId>0</LastObjId>"
                                                       "</Fields></Header></Data>"));
    QVERIFY(!running.isEmpty());
    const QString id = startFlowOnServer(running, server.designerPort());
    QVERIFY(!id.isEmpty());
    // The designer reaches the server through a recorder, which tells how
    // far it has come.
    SoapRecorder recorder(quint16(server.designerPort()));
    QVERIFY(recorder.port() != 0);
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, recorder.port());
    const auto askedAfter = [&recorder](const QString &operation, const QString &after) {
        const QStringList asked = recorder.operations();
        const qsizetype from = after.isEmpty() ? 0 : asked.indexOf(after);
        return from >= 0 && asked.indexOf(operation, from) >= 0 ? int(asked.mid(from).count(operation)) : 0;
    };

    QProcess designer;
    ProcessGuard guard{&designer};
    QProcessEnvironment env = environment(signalNumber == 0 ? 4000 : -1);
    if (!opened.isEmpty())
        env.insert(QStringLiteral("LOMVARD_DESIGNER_OPEN_AT_START"), opened);
    designer.setProcessEnvironment(env);
    // The designer says on its standard error when the dialog is up.
    designer.setProcessChannelMode(opened.isEmpty() ? QProcess::ForwardedChannels
                                                    : QProcess::ForwardedOutputChannel);
    designer.start(kProgram, {});
    QVERIFY2(designer.waitForStarted(), qPrintable(designer.errorString()));
    QByteArray errors;
    if (!opened.isEmpty()) {
        const QByteArray marker = "Lomvard: " + opened.toUtf8() + " open";
        errors = readErrorsUntil(designer, marker);
        QVERIFY2(errors.contains(marker), errors.constData());
        QVERIFY(designer.state() == QProcess::Running);
    } else if (signalNumber != 0) {
        // The dashboard asks every few seconds once the start-up is over.
        QElapsedTimer timer;
        timer.start();
        while (askedAfter(QStringLiteral("GetDashboardData"), QString()) < 1 && timer.elapsed() < kTimeout
               && designer.state() == QProcess::Running)
            QThread::msleep(100);
        QVERIFY(designer.state() == QProcess::Running);
    }
    if (withBox) {
        // An import the server takes long to answer: the designer's
        // please-wait box comes up (modal) and the dashboard asks on from
        // the box's own loop.
        recorder.holdAnswersTo(QStringLiteral("ImportFlow"));
        QProcess later;
        ProcessGuard laterGuard{&later};
        later.setProcessEnvironment(environment(-1));
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(kProgram, {running});
        QVERIFY(finishes(later));
        QElapsedTimer timer;
        timer.start();
        while (askedAfter(QStringLiteral("GetDashboardData"), QStringLiteral("ImportFlow")) < 2
               && timer.elapsed() < kTimeout && designer.state() == QProcess::Running)
            QThread::msleep(100);
        QVERIFY(designer.state() == QProcess::Running);
    }
    if (signalNumber != 0)
        QCOMPARE(::kill(pid_t(designer.processId()), signalNumber), 0);

    const bool ended = finishes(designer);
    errors += designer.readAllStandardError();
    QVERIFY2(ended, qPrintable(QStringLiteral("The designer did not end: ") + QString::fromUtf8(errors)));
    QCOMPARE(designer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(designer.exitCode(), 0);
    // The server runs on with the flow, as "keep processing" leaves it.
    QVERIFY(!server.waitForExit(0));
    QCOMPARE(flowStatus(id, server.designerPort()), QStringLiteral("Running"));
    const QString stopped = server.stop();
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void TestDesignerProgram::endsWhenTheServerCannotStart_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the quit of LOMVARD_DESIGNER_QUIT_AFTER_MS
    QTest::newRow("unattended quit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A designer whose server can't start says so in a box before its main
// window exists; an unattended run and a signal end it all the same.
void TestDesignerProgram::endsWhenTheServerCannotStart()
{
    QFETCH(int, signalNumber);
    // The server's folders can't be made: it gives up at its start.
    QFile blocker(m_root->filePath(QStringLiteral("systemdata")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess designer;
    ProcessGuard guard{&designer};
    designer.setProcessEnvironment(environment(signalNumber == 0 ? 1500 : -1));
    // The designer says on its standard error why it can't go on, as its
    // box comes up.
    designer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    designer.start(kProgram, {});
    QVERIFY2(designer.waitForStarted(), qPrintable(designer.errorString()));
    const QByteArray said = "cannot continue";
    QByteArray errors = readErrorsUntil(designer, said);
    QVERIFY2(errors.contains(said), errors.constData());
    if (signalNumber != 0) {
        QVERIFY(designer.state() == QProcess::Running);
        QCOMPARE(::kill(pid_t(designer.processId()), signalNumber), 0);
    }
    const bool ended = finishes(designer);
    errors += designer.readAllStandardError();
    QVERIFY2(ended, qPrintable(QStringLiteral("The designer did not end: ") + QString::fromUtf8(errors)));
    QCOMPARE(designer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(designer.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestDesignerProgram)
#include "tst_designerprogram.moc"
