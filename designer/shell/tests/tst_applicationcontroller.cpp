// The designer's control of its server service in a temporary installation
// tree: a stand-in server program (a shell script that keeps its
// registration and running state in files, and comes up after a number of
// checks given by the environment), stale processes made of a copy of
// /bin/sleep, and at the end the real server program, installed, started,
// asked and stopped in a temporary data root on free ports.
#include "designer/connection/sarocconnection.h"
#include "designer/shell/applicationcontroller.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using Omvika::ApplicationController;

namespace {

const char *const kArguments[] = {"tst_applicationcontroller", nullptr};
const QString kRunning = QStringLiteral("Server is Running");
const QString kIncorrect =
    QStringLiteral("Incorrect Server. Another Wendro server is Running on the same port.");
const int kTimeout = 120000;

// The stand-in server program. Every call is appended to "calls" ("start"
// for the call without an option); "-v" answers as the real program does.
// A start makes the service run at once, or only at the
// $FAKE_RUNNING_AFTER_CHECKS-th "-v" after the first start; with
// $FAKE_NEVER_RUNS it never runs. $FAKE_INSTALL_FAILS makes "-i" fail.
const QByteArray kFakeServer = R"SH(#!/bin/sh
s="$FAKE_SERVICE_STATE"
echo "${1:-start}" >> "$s/calls"
case "$1" in
-i) [ -n "$FAKE_INSTALL_FAILS" ] && exit 1
    echo "$0" > "$s/installed"; exit 0;;
-u) rm -f "$s/installed"; exit 0;;
-t) rm -f "$s/running"; exit 0;;
-v) if [ -f "$s/installed" ]; then echo "Installed: $(cat "$s/installed")"; else echo "Installed: no"; fi
    if [ -f "$s/started" ] && [ -z "$FAKE_NEVER_RUNS" ]; then
        n=$(( $(cat "$s/checks" 2>/dev/null || echo 0) + 1 )); echo $n > "$s/checks"
        [ $n -ge "${FAKE_RUNNING_AFTER_CHECKS:-0}" ] && touch "$s/running"
    fi
    if [ -f "$s/running" ]; then echo "Running: yes (process 1)"; else echo "Running: no"; fi
    exit 0;;
"") touch "$s/started"; exit 0;;
esac
exit 2
)SH";

// Two distinct free ports on 127.0.0.1.
QList<quint16> freePorts()
{
    QTcpServer a;
    QTcpServer b;
    if (!a.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)
        || !b.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return {};
    return {a.serverPort(), b.serverPort()};
}

bool makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_ApplicationController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void findsTheProgramBesideTheDesigner_data();
    void findsTheProgramBesideTheDesigner();
    void install_data();
    void install();
    void runningServerIsUsedUnchanged();
    void wrongServerOnThePortFailsAtOnce();
    void staleProcessesOfThisInstallationAreEnded();
    void staleProcessThatCannotBeEndedDoesNotHoldUpTheStart_data();
    void staleProcessThatCannotBeEndedDoesNotHoldUpTheStart();
    void movedRegistrationIsMadeAgain();
    void missingProgramIsNotStarted();
    void slowServiceIsFoundInTheSecondPass();
    void serviceThatNeverRunsFailsAfterThreePasses();
    void serverThatNeverAnswersRunningFails();
    void stopAsksTheProgram();
    void realServerEndToEnd();
    void serverOfTheDataRootIsFollowedAndNeverEnded();

private:
    QStringList calls() const;
    QString installFake();
    QString program() const { return m_tree->filePath(QStringLiteral("bin/Lomvard_Service")); }
    // A copy of sleep at `relative` in the test tree, running in `dataRoot`
    // (empty: the designer's).
    std::unique_ptr<QProcess> startSleeper(const QString &relative, const QString &dataRoot = QString());
    // The real server program, copied into bin/ of the tree (its libraries
    // are found through its run path), with the parts it looks for beside
    // its folder linked from the build.
    bool installRealServer();

    std::unique_ptr<QTemporaryDir> m_tree;
    QString m_state;
    int m_statusReads = 0;
    QString m_status; // what the injected status request answers
};

void tst_ApplicationController::initTestCase()
{
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                   kArguments);
    // The user's own systemd stays out of the real server's install.
    qputenv("LOMVARD_SYSTEMCTL", QByteArray());
}

void tst_ApplicationController::init()
{
    m_tree = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tree->isValid());
    QVERIFY(QDir().mkpath(m_tree->filePath(QStringLiteral("bin"))));
    m_state = m_tree->filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(m_state));
    qputenv("FAKE_SERVICE_STATE", QFile::encodeName(m_state));
    DVCore::AppPaths::setDataRoot(m_tree->filePath(QStringLiteral("data")));
    ApplicationController::setProgramFolder(m_tree->filePath(QStringLiteral("bin")));
    ApplicationController::setWaitStep(5);
    m_statusReads = 0;
    m_status.clear();
    // The status follows the stand-in's running state unless a test fixes it.
    ApplicationController::setStatusRequest([this] {
        ++m_statusReads;
        if (!m_status.isNull())
            return m_status;
        return QFileInfo::exists(m_state + QStringLiteral("/running")) ? kRunning : QString();
    });
}

void tst_ApplicationController::cleanup()
{
    for (const char *name : {"FAKE_RUNNING_AFTER_CHECKS", "FAKE_NEVER_RUNS", "FAKE_INSTALL_FAILS"})
        qunsetenv(name);
    ApplicationController::setStatusRequest({});
    ApplicationController::setProcessKiller({});
    ApplicationController::setProgramFolder(QString());
    ApplicationController::setWaitStep(500);
    ApplicationController::setSarocConnection(nullptr);
    DVCore::AppPaths::setDataRoot(QString());
    m_tree.reset();
}

void tst_ApplicationController::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

QStringList tst_ApplicationController::calls() const
{
    return QString::fromUtf8(TestSupport::readFile(m_state + QStringLiteral("/calls")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString tst_ApplicationController::installFake()
{
    TestSupport::writeFile(program(), kFakeServer);
    makeExecutable(program());
    return QFileInfo(program()).canonicalFilePath();
}

std::unique_ptr<QProcess> tst_ApplicationController::startSleeper(const QString &relative,
                                                                 const QString &dataRoot)
{
    const QString path = m_tree->filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::exists(path) && (!QFile::copy(QStringLiteral("/bin/sleep"), path) || !makeExecutable(path)))
        return {};
    auto process = std::make_unique<QProcess>();
    // As the designer starts its server: in its data root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"),
                       dataRoot.isEmpty() ? DVCore::AppPaths::dataRoot() : dataRoot);
    process->setProcessEnvironment(environment);
    process->start(path, {QStringLiteral("300")});
    if (!process->waitForStarted(kTimeout))
        return {};
    return process;
}

void tst_ApplicationController::findsTheProgramBesideTheDesigner_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("found");
    QTest::newRow("program") << QByteArray("#!/bin/sh\n") << true << true;
    QTest::newRow("no program") << QByteArray() << false << false;
    QTest::newRow("not executable") << QByteArray("#!/bin/sh\n") << false << false;
}

void tst_ApplicationController::findsTheProgramBesideTheDesigner()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(bool, found);
    if (!content.isEmpty())
        QVERIFY(TestSupport::writeFile(program(), content));
    if (executable)
        QVERIFY(makeExecutable(program()));
    // The folder reached through a link still gives the program's own path.
    const QString link = m_tree->filePath(QStringLiteral("linked-bin"));
    QVERIFY(QFile::link(m_tree->filePath(QStringLiteral("bin")), link));
    ApplicationController::setProgramFolder(link);
    QCOMPARE(ApplicationController::findSarocServicePath(),
             found ? QFileInfo(program()).canonicalFilePath() : QString());
}

void tst_ApplicationController::install_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("installedBefore");
    QTest::addColumn<bool>("installFails");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("not installed") << true << false << false << true << QStringList{"-v", "-i"};
    QTest::newRow("installed already") << true << true << false << true << QStringList{"-v"};
    QTest::newRow("install fails") << true << false << true << false << QStringList{"-v", "-i"};
    QTest::newRow("no program") << false << false << false << false << QStringList{};
}

void tst_ApplicationController::install()
{
    QFETCH(bool, program);
    QFETCH(bool, installedBefore);
    QFETCH(bool, installFails);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);
    QString path;
    if (program)
        path = installFake();
    if (installedBefore)
        QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    if (installFails)
        qputenv("FAKE_INSTALL_FAILS", "1");
    QCOMPARE(ApplicationController::installSarocService(), result);
    QCOMPARE(this->calls(), calls);
    if (result)
        QCOMPARE(TestSupport::readFile(m_state + QStringLiteral("/installed")).trimmed(),
                 path.toUtf8());
}

void tst_ApplicationController::runningServerIsUsedUnchanged()
{
    installFake();
    auto stale = startSleeper(QStringLiteral("bin/Lomvard_Server"));
    QVERIFY(stale);
    int kills = 0;
    ApplicationController::setProcessKiller([&kills](qint64) { return ++kills, true; });
    m_status = kRunning;
    QVERIFY(ApplicationController::startSarocService());
    QCOMPARE(m_statusReads, 1);
    QCOMPARE(kills, 0);
    QCOMPARE(calls(), QStringList());
    QCOMPARE(stale->state(), QProcess::Running);
    stale->kill();
    stale->waitForFinished(kTimeout);
}

void tst_ApplicationController::wrongServerOnThePortFailsAtOnce()
{
    installFake();
    m_status = kIncorrect;
    QVERIFY(!ApplicationController::startSarocService());
    QCOMPARE(m_statusReads, 1);
    QCOMPARE(calls(), QStringList());
}

void tst_ApplicationController::staleProcessesOfThisInstallationAreEnded()
{
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    // Two stale servers of this installation (any case of the name), a
    // server of another installation and an unrelated program of this one.
    auto first = startSleeper(QStringLiteral("bin/Lomvard_Server"));
    auto second = startSleeper(QStringLiteral("bin/LOMVARD_SERVICE_OLD"));
    auto elsewhere = startSleeper(QStringLiteral("other/bin/Lomvard_Service"));
    auto unrelated = startSleeper(QStringLiteral("bin/Lomvard_Helper"));
    // The running server of this installation for another data root (a
    // second designer's) is no stale one.
    auto otherRoot = startSleeper(QStringLiteral("bin/Lomvard_Server"), m_tree->filePath(QStringLiteral("other data")));
    QVERIFY(first && second && elsewhere && unrelated && otherRoot);
    const QList<qint64> expected = {first->processId(), second->processId()};
    QList<qint64> stale = ApplicationController::staleServerProcesses(path);
    std::sort(stale.begin(), stale.end());
    QList<qint64> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QCOMPARE(stale, sortedExpected);

    QVERIFY(ApplicationController::startSarocService());
    QVERIFY(first->waitForFinished(kTimeout));
    QVERIFY(second->waitForFinished(kTimeout));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    QCOMPARE(elsewhere->state(), QProcess::Running);
    QCOMPARE(unrelated->state(), QProcess::Running);
    QCOMPARE(otherRoot->state(), QProcess::Running);
    QCOMPARE(ApplicationController::staleServerProcesses(path), QList<qint64>());
    QCOMPARE(calls(), QStringList({"-v", "start", "-v", "-v"}));
    for (auto *process : {elsewhere.get(), unrelated.get(), otherRoot.get()}) {
        process->kill();
        process->waitForFinished(kTimeout);
    }
}

void tst_ApplicationController::staleProcessThatCannotBeEndedDoesNotHoldUpTheStart_data()
{
    // The killer fails, or claims success while the process lives on.
    QTest::addColumn<bool>("killSucceeds");
    QTest::addColumn<int>("attempts");
    QTest::newRow("kill fails") << false << 1;
    QTest::newRow("process survives") << true << int(ApplicationController::kMaxStaleKills);
}

void tst_ApplicationController::staleProcessThatCannotBeEndedDoesNotHoldUpTheStart()
{
    QFETCH(bool, killSucceeds);
    QFETCH(int, attempts);
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    auto stale = startSleeper(QStringLiteral("bin/Lomvard_Service.old"));
    QVERIFY(stale);
    QList<qint64> asked;
    ApplicationController::setProcessKiller([&](qint64 pid) {
        asked.append(pid);
        return killSucceeds;
    });
    QVERIFY(ApplicationController::startSarocService());
    QCOMPARE(asked, QList<qint64>(attempts, stale->processId()));
    QVERIFY(calls().contains("start"));
    stale->kill();
    stale->waitForFinished(kTimeout);
}

void tst_ApplicationController::movedRegistrationIsMadeAgain()
{
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"),
                                   m_tree->filePath(QStringLiteral("moved/bin/Lomvard_Service")).toUtf8()));
    QVERIFY(ApplicationController::startSarocService());
    QCOMPARE(calls(), QStringList({"-v", "-u", "-i", "-v", "start", "-v", "-v"}));
    QCOMPARE(TestSupport::readFile(m_state + QStringLiteral("/installed")).trimmed(), path.toUtf8());
}

void tst_ApplicationController::missingProgramIsNotStarted()
{
    // No program beside the designer: nothing can be installed or started.
    QVERIFY(!ApplicationController::installSarocService());
    QVERIFY(!ApplicationController::startSarocService());
    // A registration whose program stays missing after two repairs.
    installFake();
    qputenv("FAKE_INSTALL_FAILS", "1");
    QVERIFY(!ApplicationController::startSarocService());
    QCOMPARE(calls(), QStringList({"-v", "-u", "-i", "-v", "-u", "-i", "-v"}));
}

void tst_ApplicationController::slowServiceIsFoundInTheSecondPass()
{
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    // Running at the 16th check: 14 of the first pass, one while the
    // registration is made again, the first of the second pass.
    qputenv("FAKE_RUNNING_AFTER_CHECKS", "16");
    QVERIFY(ApplicationController::startSarocService());
    const QStringList made = calls();
    QCOMPARE(made.count("start"), 2);
    QCOMPARE(made.count("-u"), 1);
    QCOMPARE(made.count("-i"), 1);
    // The first pass: 14 checks after the first start.
    QCOMPARE(made.mid(made.indexOf("start") + 1, 15),
             QStringList(14, QStringLiteral("-v")) << QStringLiteral("-u"));
}

void tst_ApplicationController::serviceThatNeverRunsFailsAfterThreePasses()
{
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    qputenv("FAKE_NEVER_RUNS", "1");
    QVERIFY(!ApplicationController::startSarocService());
    const QStringList made = calls();
    // The first start and one after each of the three passes.
    QCOMPARE(made.count("start"), 4);
    QCOMPARE(made.count("-u"), 3);
    // 1 + 3 * (14 + 1) checks and the last one.
    QCOMPARE(made.count("-v"), 1 + 3 * 15 + 1);
    QCOMPARE(m_statusReads, 1);
}

void tst_ApplicationController::serverThatNeverAnswersRunningFails()
{
    const QString path = installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/installed"), path.toUtf8()));
    m_status = QStringLiteral("Server is Starting");
    QVERIFY(!ApplicationController::startSarocService());
    QCOMPARE(m_statusReads, 1 + ApplicationController::kStatusReads);
}

void tst_ApplicationController::stopAsksTheProgram()
{
    QVERIFY(ApplicationController::stopSarocService()); // no program: nothing to stop
    installFake();
    QVERIFY(TestSupport::writeFile(m_state + QStringLiteral("/running"), {}));
    QVERIFY(ApplicationController::stopSarocService());
    QCOMPARE(calls(), QStringList({"-t"}));
    QVERIFY(!QFileInfo::exists(m_state + QStringLiteral("/running")));
}

bool tst_ApplicationController::installRealServer()
{
    const QString built = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
    if (!QFile::copy(built, program()) || !makeExecutable(program()))
        return false;
    const QDir buildTree(QFileInfo(built).absolutePath() + QStringLiteral("/.."));
    for (const char *part : {"plugins", "scripted-plugins", "Customization"}) {
        if (buildTree.exists(QLatin1String(part))
            && !QFile::link(buildTree.absoluteFilePath(QLatin1String(part)), m_tree->filePath(QLatin1String(part))))
            return false;
    }
    return true;
}

void tst_ApplicationController::realServerEndToEnd()
{
    // The real server program in the tree's data root.
    QVERIFY(installRealServer());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tree->filePath(QStringLiteral("config"))));
    const QList<quint16> ports = freePorts();
    QCOMPARE(ports.size(), 2);
    Omvika::ConfigurationManager::setValue(
        Omvika::ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, ports.at(0));
    Omvika::ConfigurationManager::setValue(
        QStringLiteral("InternalCommunication/PortForListeningToMirabo"), ports.at(1));
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), ports.at(0));
    ApplicationController::setSarocConnection(&connection);
    ApplicationController::setStatusRequest({}); // the connection itself
    ApplicationController::setWaitStep(100);

    auto version = [this] {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), DVCore::AppPaths::dataRoot());
        process.setProcessEnvironment(environment);
        process.start(program(), {QStringLiteral("-v")});
        process.waitForFinished(kTimeout);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    };
    const auto stopIt = qScopeGuard([&] {
        ApplicationController::stopSarocService();
        ApplicationController::setSarocConnection(nullptr);
    });

    QVERIFY(!ApplicationController::sarocServiceIsRunning());
    QVERIFY(ApplicationController::installSarocService());
    QVERIFY2(version().contains(QStringLiteral("Installed: ") + QFileInfo(program()).canonicalFilePath()
                                + QLatin1Char('\n')),
             qPrintable(version()));
    QVERIFY(ApplicationController::startSarocService());
    QVERIFY(ApplicationController::sarocServiceIsRunning());
    QVERIFY(version().contains(QStringLiteral("Running: yes")));
    // A second start finds it running and leaves it alone.
    QVERIFY(ApplicationController::startSarocService());

    QVERIFY(ApplicationController::stopSarocService());
    const QString after = version();
    QVERIFY2(after.contains(QStringLiteral("Running: no\n")), qPrintable(after));
    QVERIFY(!ApplicationController::sarocServiceIsRunning());
    qunsetenv("XDG_CONFIG_HOME");
}

void tst_ApplicationController::serverOfTheDataRootIsFollowedAndNeverEnded()
{
    QVERIFY(installRealServer());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_tree->filePath(QStringLiteral("config"))));
    const auto unsetConfig = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    const QList<quint16> ports = freePorts();
    QCOMPARE(ports.size(), 2);
    using Omvika::ConfigurationManager;
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, ports.at(0));
    ConfigurationManager::setValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo"), ports.at(1));
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), ports.at(0));
    ApplicationController::setSarocConnection(&connection);
    ApplicationController::setStatusRequest({});
    ApplicationController::setWaitStep(100);
    const auto stopIt = qScopeGuard([&] {
        ApplicationController::setProcessKiller({});
        ApplicationController::stopSarocService();
        ApplicationController::setSarocConnection(nullptr);
    });
    QVERIFY(ApplicationController::installSarocService());
    QVERIFY(ApplicationController::startSarocService());
    QVERIFY(!ApplicationController::localServerStatus().isNull());

    // Without a record of the designer's own, the server's settings name
    // the port it listens on.
    ConfigurationManager::removeKey(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT);
    QCOMPARE(ConfigurationManager::serverSettingsPort(), int(ports.at(0)));
    QCOMPARE(ConfigurationManager::designerPort(), int(ports.at(0)));

    // The designer asks a port no server answers on (its old one): the
    // server answers on its local socket, so it is followed to its own port
    // and never ended.
    QTcpServer elsewhere;
    QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 wrong = elsewhere.serverPort();
    elsewhere.close();
    connection.switchPort(wrong);
    QList<qint64> ended;
    ApplicationController::setProcessKiller([&ended](qint64 pid) {
        ended.append(pid);
        return false;
    });
    QVERIFY(ApplicationController::startSarocService());
    QCOMPARE(ended, QList<qint64>());
    QCOMPARE(connection.portNumber(), int(ports.at(0)));
    QVERIFY(ApplicationController::sarocServiceIsRunning());
}

QTEST_MAIN(tst_ApplicationController)
#include "tst_applicationcontroller.moc"
