// scripts/designer and scripts/scripter as the front page tells a user to
// run them: the designer program of this build opened on the demo's data
// root, after scripts/run's server or starting one itself, and both
// scripts refusing to start without a display. Each demo folder is a
// temporary one whose server listens on free ports of 127.0.0.1.
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const QString kSource = QStringLiteral(LOMVARD_SOURCE_DIR);
const QString kDesigner = QStringLiteral(LOMVARD_DESIGNER_PROGRAM);
const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kScripter = QStringLiteral(LOMVARD_SCRIPTER_PROGRAM);
constexpr int kTimeout = 120000;

// What a finished script said and how it ended.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

Run runScript(const QString &script, const QProcessEnvironment &environment, const QStringList &arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), QStringList{kSource + QStringLiteral("/scripts/") + script} + arguments);
    Run run;
    run.finished = process.waitForFinished(kTimeout);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(kTimeout);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// The server's "-v" report for the data root.
QString serverState(const QString &dataRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), dataRoot);
    QProcess status;
    status.setProcessEnvironment(environment);
    status.start(kServer, {QStringLiteral("-v")});
    status.waitForFinished(kTimeout);
    return QString::fromLocal8Bit(status.readAllStandardOutput());
}

bool stopServer(const QString &dataRoot)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), dataRoot);
    QProcess stop;
    stop.setProcessEnvironment(environment);
    stop.start(kServer, {QStringLiteral("-t")});
    return stop.waitForFinished(kTimeout) && stop.exitCode() == 0;
}

} // namespace

class tst_DesignerScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noDisplayIsSaidAndRefused_data();
    void noDisplayIsSaidAndRefused();
    void designerStartsTheDemoServer();
    void designerJoinsTheRunScriptsServer_data();
    void designerJoinsTheRunScriptsServer();
    void scripterOpensOnTheDemoDataRoot();

private:
    // The environment of a user's shell for the scripts: the demo in the
    // test's folder, the programs of this build, no display, no data root.
    QProcessEnvironment environment() const;
    // The same with the designer offscreen, closing itself after `ms`.
    QProcessEnvironment offscreen(int ms) const;
    QString demo() const { return m_root->filePath(QStringLiteral("demo")); }
    QString dataRoot() const { return demo() + QStringLiteral("/data"); }
    // The designer's record of the flows pane: the flows it showed.
    QString shownFlows() const;

    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_DesignerScript::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(TestSupport::giveServerFreePorts(dataRoot()).isValid());
}

void tst_DesignerScript::cleanup()
{
    // A server a failed case left running is stopped by its own request.
    if (serverState(dataRoot()).contains(QStringLiteral("Running: yes")))
        stopServer(dataRoot());
    m_root.reset();
}

QProcessEnvironment tst_DesignerScript::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOMVARD_DEMO_DIR"), demo());
    env.insert(QStringLiteral("LOMVARD_DESIGNER_PROGRAM"), kDesigner);
    env.insert(QStringLiteral("LOMVARD_SCRIPTER_PROGRAM"), kScripter);
    env.insert(QStringLiteral("LOMVARD_RUN_PROGRAM"), kServer);
    for (const char *name : {"LOMVARD_DATA_ROOT", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "LOMVARD_DESIGNER_QUIT_AFTER_MS", "LOMVARD_SYSTEMCTL"})
        env.remove(QLatin1String(name));
    return env;
}

QProcessEnvironment tst_DesignerScript::offscreen(int ms) const
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOMVARD_DESIGNER_QUIT_AFTER_MS"), QString::number(ms));
    return env;
}

QString tst_DesignerScript::shownFlows() const
{
    return QString::fromUtf8(TestSupport::readFile(dataRoot() + QStringLiteral("/userdata/flowsPaneLayout.xml")));
}

void tst_DesignerScript::noDisplayIsSaidAndRefused_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("designer") << QStringLiteral("designer");
    QTest::newRow("scripter") << QStringLiteral("scripter");
}

void tst_DesignerScript::noDisplayIsSaidAndRefused()
{
    QFETCH(QString, script);
    const Run run = runScript(script, environment());
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(QStringLiteral("no display")), qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("QT_QPA_PLATFORM")), qPrintable(run.output));
    // Nothing was made of the demo.
    QVERIFY(!QFileInfo::exists(demo() + QStringLiteral("/Input")));
    QVERIFY(!QFileInfo::exists(dataRoot() + QStringLiteral("/systemdata")));
}

// No demo server runs: the designer gets the demo's flow into the data
// root, starts the server, shows the running flow and closes; the server
// goes on sorting dropped files until it is stopped.
void tst_DesignerScript::designerStartsTheDemoServer()
{
    const Run run = runScript(QStringLiteral("designer"), offscreen(TestSupport::scaledMs(3000)));
    QVERIFY2(run.finished, qPrintable(run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("which it starts now")), qPrintable(run.output));
    const QString stopCommand = QStringLiteral("stop it with LOMVARD_DATA_ROOT=%1 %2 -t").arg(dataRoot(), kServer);
    QVERIFY2(run.output.contains(stopCommand), qPrintable(run.output));
    QVERIFY2(shownFlows().contains(QStringLiteral("Running=\"Yes\"")), qPrintable(shownFlows()));

    const QString state = serverState(dataRoot());
    QVERIFY2(state.contains(QStringLiteral("Status: Server is Running")), qPrintable(state));
    // The demo's server stays out of systemd: the designer's install only
    // recorded the program.
    QVERIFY2(state.contains(QStringLiteral("Installed: ") + kServer), qPrintable(state));
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/systemd/user")));

    QVERIFY(TestSupport::writeFile(demo() + QStringLiteral("/Input/proof.pdf"), "%PDF-1.4\n"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(demo() + QStringLiteral("/Output/PDF/proof.pdf")), kTimeout);
    QVERIFY(stopServer(dataRoot()));
}

void tst_DesignerScript::designerJoinsTheRunScriptsServer_data()
{
    // Whether the designer's script reaches the demo folder through a
    // symbolic link to it (another path to the same folder).
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("same path") << false;
    QTest::newRow("through a link") << true;
}

// scripts/run serves the demo: the designer opens on that server, shows its
// flow, and closes leaving it running, whatever path leads it to the demo.
void tst_DesignerScript::designerJoinsTheRunScriptsServer()
{
    QFETCH(bool, throughLink);
    QProcess server;
    server.setProcessEnvironment(environment());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("bash"), {kSource + QStringLiteral("/scripts/run")});
    QVERIFY(server.waitForStarted());
    const auto end = qScopeGuard([&server, this] {
        stopServer(dataRoot());
        if (!server.waitForFinished(kTimeout))
            server.kill();
    });
    QTRY_VERIFY_WITH_TIMEOUT(serverState(dataRoot()).contains(QStringLiteral("Status: Server is Running")), kTimeout);
    const QString pid = QRegularExpression(QStringLiteral("Running: yes \\(process (\\d+)\\)"))
                            .match(serverState(dataRoot()))
                            .captured(1);
    QVERIFY(!pid.isEmpty());

    QProcessEnvironment designerEnvironment = offscreen(TestSupport::scaledMs(3000));
    if (throughLink) {
        const QString link = m_root->filePath(QStringLiteral("demo-link"));
        QVERIFY(QFile::link(demo(), link));
        designerEnvironment.insert(QStringLiteral("LOMVARD_DEMO_DIR"), link);
    }
    const Run run = runScript(QStringLiteral("designer"), designerEnvironment);
    QVERIFY2(run.finished, qPrintable(run.output));
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("Connects to the demo server that runs")), qPrintable(run.output));
    QVERIFY2(shownFlows().contains(QStringLiteral("Running=\"Yes\"")), qPrintable(shownFlows()));
    // The same server, still running: the demo's.
    QVERIFY2(serverState(dataRoot()).contains(QStringLiteral("Running: yes (process %1)").arg(pid)),
             qPrintable(serverState(dataRoot())));
    QCOMPARE(server.state(), QProcess::Running);

    QVERIFY(stopServer(dataRoot()));
    QVERIFY(server.waitForFinished(kTimeout));
    QCOMPARE(server.exitCode(), 0);
}

// The script development application opens on the demo's data root and
// ends in order on SIGTERM (the script hands its process over to it).
void tst_DesignerScript::scripterOpensOnTheDemoDataRoot()
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess scripter;
    scripter.setProcessEnvironment(env);
    scripter.setProcessChannelMode(QProcess::ForwardedChannels);
    scripter.start(QStringLiteral("bash"), {kSource + QStringLiteral("/scripts/scripter")});
    QVERIFY(scripter.waitForStarted());
    const auto end = qScopeGuard([&scripter] {
        if (scripter.state() != QProcess::NotRunning) {
            scripter.kill();
            scripter.waitForFinished(kTimeout);
        }
    });
    // Its application data comes up below the demo's data root.
    const QString appData = dataRoot() + QStringLiteral("/systemdata");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(appData).isDir(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(scripter.processId())).symLinkTarget()
                                 == QFileInfo(kScripter).canonicalFilePath(),
                             kTimeout);
    scripter.terminate();
    QVERIFY(scripter.waitForFinished(kTimeout));
    QCOMPARE(scripter.exitStatus(), QProcess::NormalExit);
    QCOMPARE(scripter.exitCode(), 0);
}

QTEST_MAIN(tst_DesignerScript)
#include "tst_designerscript.moc"
