// The server program itself, run in a temporary data root.
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// Start-up and shutdown of a sanitizer build take their time.
const int kTimeout = 120000;

struct Outcome
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// One server data root and the program's environment for it.
class Installation
{
public:
    Installation()
    {
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LOMVARD_DATA_ROOT", root.filePath("data"));
        // The user's own systemd and configuration stay out of every test.
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("LOMVARD_SYSTEMCTL", QString());
    }
    ~Installation()
    {
        // Whatever a failed check left running is stopped.
        if (server && server->state() != QProcess::NotRunning) {
            server->kill();
            server->waitForFinished(kTimeout);
        }
    }

    // A server started on the data root listens on free ports, never on the
    // fixed ones: they are recorded below a data root that is a folder (or
    // may become one) before the first start.
    void choosePorts() const
    {
        const QString data = environment.value("LOMVARD_DATA_ROOT");
        if (!ports.isValid() && !QFileInfo(data).isFile())
            ports = TestSupport::giveServerFreePorts(data);
    }

    Outcome run(const QStringList &arguments) const
    {
        choosePorts();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(kProgram, arguments);
        Outcome outcome;
        outcome.finished = process.waitForFinished(kTimeout);
        outcome.exitCode = process.exitCode();
        outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
        return outcome;
    }

    // Starts the server in the foreground.
    void start(const QStringList &arguments)
    {
        choosePorts();
        server = std::make_unique<QProcess>();
        server->setProcessEnvironment(environment);
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->setStandardOutputFile(QProcess::nullDevice());
        server->start(kProgram, QStringList{"-e"} + arguments);
        server->waitForStarted(kTimeout);
    }

    // The status line of "-v" once the server reports "Server is Running".
    bool waitUntilRunning() const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kTimeout) {
            if (run({"-v"}).out.contains("Status: Server is Running"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QString find(const QString &name) const
    {
        QDirIterator it(root.filePath("data"), {name}, QDir::Files | QDir::Dirs, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // The operations of the text log's lines, in order.
    QStringList textLog() const
    {
        QStringList operations;
        for (const QByteArray &line : TestSupport::readFile(find("ServerLog.txt")).split('\n')) {
            const QList<QByteArray> columns = line.split(',');
            if (columns.size() > 7)
                operations.append(QString::fromUtf8(columns.at(7)));
        }
        return operations;
    }

    QTemporaryDir root;
    QProcessEnvironment environment;
    mutable TestSupport::ServerPorts ports; // chosen by the first run or start
    std::unique_ptr<QProcess> server;
};

// The process runs (an ended one that no parent reaped yet does not).
bool alive(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || stat.mid(end + 2, 1) != "Z";
}

int indexStartingWith(const QStringList &list, const QString &prefix)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

// The messages of an orderly end, in their order, were written.
bool endedInOrder(const QStringList &log)
{
    const int started = indexStartingWith(log, "Server has been started successfully: ");
    const int finished = log.indexOf("Finished logging to log database");
    const int closed = log.indexOf("Closed log database");
    const int stopped = indexStartingWith(log, "Server has been stopped successfully: ");
    return started >= 0 && started < finished && finished < closed && closed < stopped
        && log.last() == "Finished logging";
}

} // namespace

class tst_ServiceProgram : public QObject
{
    Q_OBJECT
private slots:
    void builtTreeHasItsFolders();
    void wsdlIsBuiltWithTheProgram();
    void versionWithoutServer();
    void runsOnceAndStopsOnRequest();
    void sigtermShutsDownInOrder();
    void killedServerIsNoticedAtTheNextStart();
    void textLogOfTheLastRunKept();
    void failedStartExitsWithTheReason();
    void unusableDataRootIsNamed_data();
    void unusableDataRootIsNamed();
    void startsInTheBackground();
    void installAndUninstall();
    void startGoesThroughSystemctl_data();
    void startGoesThroughSystemctl();
};

void tst_ServiceProgram::builtTreeHasItsFolders()
{
    const QDir base(QFileInfo(kProgram).absolutePath() + "/..");
    QVERIFY(QFileInfo(base.filePath("plugins")).isDir());
    QVERIFY(QFileInfo(base.filePath("scripted-plugins")).isDir());
    QVERIFY(QFileInfo(base.filePath("Customization/ServiceCustomization.xml")).isFile());
}

// Remote clients are made from the services' WSDL: the build of the server
// program alone (scripts/run's) makes it.
void tst_ServiceProgram::wsdlIsBuiltWithTheProgram()
{
    for (const char *name : {"mirabo.wsdl", "sarocservice.wsdl"})
        QVERIFY2(QFileInfo(QStringLiteral(LOMVARD_WSDL_DIR "/") + name).isFile(), name);
    if (QStringLiteral(LOMVARD_GENERATOR) != QLatin1String("Ninja"))
        QSKIP("the build's inputs are read through Ninja");
    QProcess ninja;
    ninja.start(QStringLiteral(LOMVARD_MAKE_PROGRAM),
                {"-C", LOMVARD_BUILD_ROOT, "-t", "inputs", "Lomvard_Service"});
    QVERIFY(ninja.waitForFinished(kTimeout));
    QCOMPARE(ninja.exitCode(), 0);
    const QStringList inputs = QString::fromUtf8(ninja.readAllStandardOutput()).split('\n');
    QVERIFY2(inputs.contains("server/bindings/ServiceWsdl"), qPrintable(inputs.filter("bindings").join('\n')));
}

void tst_ServiceProgram::versionWithoutServer()
{
    Installation installation;
    const Outcome outcome = installation.run({"-v"});
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QRegularExpression("^Lomvard server \\d+\\.\\d+\\.\\d+\n")), qPrintable(outcome.out));
    QVERIFY(outcome.out.contains("Installed: no\n"));
    QVERIFY(outcome.out.contains("Running: no\n"));
    const Outcome stop = installation.run({"-t"});
    QCOMPARE(stop.exitCode, 1);
    QVERIFY(stop.err.contains("The server is not running"));
}

void tst_ServiceProgram::runsOnceAndStopsOnRequest()
{
    Installation installation;
    installation.start({"-csv"});
    QVERIFY(installation.waitUntilRunning());
    const Outcome version = installation.run({"-v"});
    QVERIFY(version.out.contains(QStringLiteral("Running: yes (process %1)").arg(installation.server->processId())));

    // A second start tells the first and ends; the first runs on.
    const Outcome second = installation.run({"-e"});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 1);
    QVERIFY(second.err.contains("Server is already running!"));
    QCOMPARE(installation.server->state(), QProcess::Running);

    const Outcome stop = installation.run({"-t"});
    QCOMPARE(stop.exitCode, 0);
    QVERIFY(stop.out.contains("The server has stopped"));
    QVERIFY(installation.server->waitForFinished(kTimeout));
    QCOMPARE(installation.server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(installation.server->exitCode(), 0);
    const QStringList log = installation.textLog();
    QVERIFY2(endedInOrder(log), qPrintable(log.join('\n')));
    QVERIFY(log.contains("Opened user database in folder '%1'"));
}

void tst_ServiceProgram::sigtermShutsDownInOrder()
{
    Installation installation;
    installation.start({});
    QVERIFY(installation.waitUntilRunning());
    ::kill(pid_t(installation.server->processId()), SIGTERM);
    QVERIFY(installation.server->waitForFinished(kTimeout));
    QCOMPARE(installation.server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(installation.server->exitCode(), 0);
    // Without the text log option everything is in the database and no
    // text log is written, not even for what came after the database closed.
    QVERIFY2(installation.find("ServerLog.txt").isEmpty(), qPrintable(installation.textLog().join('\n')));
    QVERIFY(installation.run({"-v"}).out.contains("Running: no\n"));
}

void tst_ServiceProgram::killedServerIsNoticedAtTheNextStart()
{
    Installation installation;
    installation.start({});
    QVERIFY(installation.waitUntilRunning());
    installation.server->kill();
    QVERIFY(installation.server->waitForFinished(kTimeout));

    // The lock and socket it left behind do not keep the next one out.
    installation.start({"-csv"});
    QVERIFY(installation.waitUntilRunning());
    // Messages reach the text log through the log manager's queue.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return installation.textLog().contains("Execution log was not properly finalized; probably "
                                                   "the server was terminated unexpectedly");
        },
        kTimeout));
    QCOMPARE(installation.run({"-t"}).exitCode, 0);
    QVERIFY(installation.server->waitForFinished(kTimeout));
    QCOMPARE(installation.server->exitCode(), 0);
}

// The text log of a run is the only copy of its debug messages: the next
// start begins a fresh one and keeps the last runs' beside it.
void tst_ServiceProgram::textLogOfTheLastRunKept()
{
    Installation installation;
    const QString data = installation.root.filePath("data");
    const QString demo = installation.root.filePath("demo");
    const QString flows = data + "/systemdata/Tamsel Software/Lomvard Server/flows";
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    QVERIFY(QDir().mkpath(flows));
    QVERIFY(QDir().mkpath(QFileInfo(records).absolutePath()));
    for (const char *folder : {"Input", "Output/PDF", "Output/Images", "Output/Text", "Output/Other"})
        QVERIFY(QDir().mkpath(demo + '/' + folder));
    QProcess flow;
    flow.start("python3", {LOMVARD_SOURCE_DIR "/scripts/demo-flow", demo, flows + "/Flow_1.xml", records});
    QVERIFY(flow.waitForFinished(kTimeout));
    QCOMPARE(flow.exitCode(), 0);

    installation.start({"-csv"});
    QVERIFY(installation.waitUntilRunning());
    QVERIFY(TestSupport::writeFile(demo + "/Input/first-run-order.pdf", "%PDF-1.4\n"));
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(demo + "/Output/PDF/first-run-order.pdf"); },
                            kTimeout));
    ::kill(pid_t(installation.server->processId()), SIGTERM);
    QVERIFY(installation.server->waitForFinished(kTimeout));
    QCOMPARE(installation.server->exitCode(), 0);
    const QString textLog = installation.find("ServerLog.txt");
    const QByteArray firstRun = TestSupport::readFile(textLog);
    QVERIFY2(firstRun.contains("first-run-order.pdf"), firstRun.constData());

    installation.start({"-csv"});
    QVERIFY(installation.waitUntilRunning());
    QCOMPARE(installation.run({"-t"}).exitCode, 0);
    QVERIFY(installation.server->waitForFinished(kTimeout));
    const QString logs = QFileInfo(textLog).absolutePath();
    QCOMPARE(TestSupport::readFile(logs + "/ServerLog.1.txt"), firstRun);
    const QByteArray secondRun = TestSupport::readFile(textLog);
    QVERIFY(secondRun.startsWith("Time,Type,"));
    QVERIFY(!secondRun.contains("first-run-order.pdf"));
    QVERIFY(endedInOrder(installation.textLog()));
}

void tst_ServiceProgram::failedStartExitsWithTheReason()
{
    Installation installation;
    installation.start({});
    QVERIFY(installation.waitUntilRunning());
    QCOMPARE(installation.run({"-t"}).exitCode, 0);
    QVERIFY(installation.server->waitForFinished(kTimeout));

    // The counters file can't be read: the start fails and says why.
    const QString counters = installation.find("CountSettings.xml");
    QVERIFY(!counters.isEmpty());
    QVERIFY(QFile::remove(counters));
    QVERIFY(QDir().mkpath(counters + "/inside"));
    const Outcome failed = installation.run({"-e"});
    QVERIFY(failed.finished);
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.contains("Server can't start because counters can't be loaded"), qPrintable(failed.err));
    QVERIFY(QFileInfo::exists(counters + "/inside"));
    QVERIFY(installation.run({"-v"}).out.contains("Running: no\n"));
}

void tst_ServiceProgram::unusableDataRootIsNamed_data()
{
    QTest::addColumn<QString>("file");    // made as a plain file below the temporary folder
    QTest::addColumn<QString>("root");    // the data root, below the temporary folder
    QTest::addColumn<QString>("problem"); // what the message says of it, paths below the folder
    QTest::newRow("root is a file") << "data" << "data" << "'%1/data' is not a folder";
    QTest::newRow("below a file") << "data" << "data/root" << "'%1/data' is not a folder";
    QTest::newRow("settings is a file") << "data/settings" << "data"
                                        << "'%1/data/settings' is not a folder";
    QTest::newRow("system data is a file") << "data/systemdata" << "data"
                                           << "'%1/data/systemdata' is not a folder";
    QTest::newRow("application data is a file")
        << "data/systemdata/Tamsel Software" << "data"
        << "'%1/data/systemdata/Tamsel Software' is not a folder";
}

// A data root the server can't use ends the start with its path and the
// cause, not only "settings can't be loaded".
void tst_ServiceProgram::unusableDataRootIsNamed()
{
    QFETCH(QString, file);
    QFETCH(QString, root);
    QFETCH(QString, problem);
    Installation installation;
    const QString base = installation.root.path();
    QVERIFY(TestSupport::writeFile(base + '/' + file, "not a folder"));
    installation.environment.insert("LOMVARD_DATA_ROOT", base + '/' + root);
    const Outcome failed = installation.run({"-e"});
    QVERIFY(failed.finished);
    QCOMPARE(failed.exitCode, 1);
    // Nothing is written to the configuration folders outside the data root.
    const QString config = base + QStringLiteral("/config");
    installation.environment.insert("XDG_CONFIG_HOME", config);
    installation.environment.insert("XDG_CONFIG_DIRS", config + QStringLiteral("/system"));
    const QString expected = QStringLiteral("Server can't start because settings can't be loaded "
                                            "from the data root '%1/%2': ")
                                 .arg(base, root)
                             + problem.arg(base);
    QVERIFY2(failed.err.contains(expected), qPrintable(failed.err));
    QVERIFY2(!QFileInfo::exists(config), qPrintable(TestSupport::tree(config).join(',')));
}

void tst_ServiceProgram::startsInTheBackground()
{
    Installation installation;
    const auto stopIt = qScopeGuard([&] { installation.run({"-t"}); });
    const Outcome started = installation.run({"-csv"});
    QVERIFY(started.finished);
    QCOMPARE(started.exitCode, 0);
    const QRegularExpressionMatch match =
        QRegularExpression("runs in the background \\(process (\\d+)\\)").match(started.out);
    QVERIFY2(match.hasMatch(), qPrintable(started.out + started.err));
    const pid_t pid = pid_t(match.captured(1).toLongLong());
    QVERIFY(installation.run({"-v"}).out.contains("Status: Server is Running"));
    // A session of its own, away from the caller's terminal.
    QCOMPARE(::getsid(pid), pid);

    QCOMPARE(installation.run({"-t"}).exitCode, 0);
    QVERIFY(QTest::qWaitFor([pid] { return !alive(pid); }, kTimeout));
    QVERIFY(endedInOrder(installation.textLog()));
}

void tst_ServiceProgram::installAndUninstall()
{
    Installation installation;
    const Outcome installed = installation.run({"-i"});
    QCOMPARE(installed.exitCode, 0);
    QVERIFY(installed.out.startsWith("Installed"));
    QVERIFY(installation.run({"-v"}).out.contains("Installed: " + QFileInfo(kProgram).canonicalFilePath() + "\n"));
    QCOMPARE(installation.run({"-u"}).exitCode, 0);
    QVERIFY(installation.run({"-v"}).out.contains("Installed: no\n"));
    QCOMPARE(installation.run({"-u"}).exitCode, 1);
}

void tst_ServiceProgram::startGoesThroughSystemctl_data()
{
    // What the stand-in systemctl does with "start": fail, so the program
    // starts the server itself, or start the server as systemd would.
    QTest::addColumn<bool>("systemctlStarts");
    QTest::newRow("systemctl fails") << false;
    QTest::newRow("systemctl starts it") << true;
}

void tst_ServiceProgram::startGoesThroughSystemctl()
{
    QFETCH(bool, systemctlStarts);
    Installation installation;
    const QString log = installation.root.filePath("systemctl.log");
    const QString systemctl = installation.root.filePath("systemctl");
    TestSupport::writeFile(systemctl,
                           "#!/bin/sh\n"
                           "echo \"$*\" >> \"$FAKE_SYSTEMCTL_LOG\"\n"
                           "[ \"$2\" = start ] || exit 0\n"
                           "[ -n \"$FAKE_SYSTEMCTL_STARTS\" ] || { echo 'Failed to connect to bus' >&2; exit 1; }\n"
                           "setsid \"$FAKE_SERVER\" -e </dev/null >/dev/null 2>&1 &\n"
                           "exit 0\n");
    QVERIFY(QFile::setPermissions(systemctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    installation.environment.insert("LOMVARD_SYSTEMCTL", systemctl);
    installation.environment.insert("FAKE_SYSTEMCTL_LOG", log);
    installation.environment.insert("FAKE_SERVER", kProgram);
    if (systemctlStarts)
        installation.environment.insert("FAKE_SYSTEMCTL_STARTS", "1");
    const auto stopIt = qScopeGuard([&] { installation.run({"-t"}); });

    QCOMPARE(installation.run({"-i"}).exitCode, 0);
    const QString unit = installation.root.filePath("config/systemd/user/corvane-lomvard-service.service");
    QVERIFY(TestSupport::readFile(unit).contains("ExecStart="));

    const Outcome started = installation.run({});
    QVERIFY(started.finished);
    QCOMPARE(started.exitCode, 0);
    QVERIFY2(started.out.contains("runs in the background"), qPrintable(started.out + started.err));
    QCOMPARE(started.out.contains("starting the program directly"), !systemctlStarts);
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(log)).split('\n', Qt::SkipEmptyParts),
             QStringList({"--user daemon-reload", "--user start corvane-lomvard-service.service"}));
    QVERIFY(installation.run({"-v"}).out.contains("Status: Server is Running"));

    // Started again while it runs: done at once, systemctl not asked.
    const Outcome again = installation.run({});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains("already running"), qPrintable(again.out + again.err));
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(log)).count("start corvane"), 1);

    QCOMPARE(installation.run({"-t"}).exitCode, 0);
    QVERIFY(installation.run({"-v"}).out.contains("Running: no\n"));
}

QTEST_MAIN(tst_ServiceProgram)
#include "tst_serviceprogram.moc"
