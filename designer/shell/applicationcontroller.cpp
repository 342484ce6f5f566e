#include "designer/shell/applicationcontroller.h"
#include "designer/connection/sarocconnection.h"
#include "server/bindings/designerstatus.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/shell/suspendthread.h"
#include "platform/instance/handover.h"
#include "platform/instance/singleinstance.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/files/applefiles.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/systemprocess.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace Omvika {

std::atomic<SarocConnection *> ApplicationController::s_connection{nullptr};
QApplication *ApplicationController::m_OmvikaApplication = nullptr;
bool ApplicationController::m_PerformingStartupSequence = false;
const QString ApplicationController::kInstanceId = QStringLiteral("Lomvard");

namespace {

// The surroundings that start-up or a test sets; read on the GUI thread.
QMutex s_setupMutex; // guards the four values below
ApplicationController::StatusRequest s_statusRequest;
ApplicationController::ProcessKiller s_killer;
QString s_programFolder;
int s_waitStep = 500;

// Bounds of one call of the server program. A start returns once the
// server runs (the program's own wait is one minute); a stop waits until
// every flow has stopped.
constexpr int kCommandTimeout = 30000;
constexpr int kStartTimeout = 120000;
constexpr int kStopTimeout = 600000;
// A status request answered at once (a refused connection) still keeps
// the start waiting this long, as the please-wait dialog's request does.
constexpr int kMinimumStatusWait = 50;
// How long the server's local socket has to answer one request.
constexpr int kLocalRequestTimeout = 5000;
// Status reads of a server that says it runs on its local socket but not
// on the designer port before the start gives up.
constexpr int kReadsWhileRunning = 20;

QString s_startProblem; // GUI thread; why the last start failed

void setStartProblem(const QString &problem)
{
    s_startProblem = problem;
    qWarning("ApplicationController::startSarocService: %s", qPrintable(problem));
}

struct Command
{
    bool finished = false;
    int exitCode = -1;
    QString out;
};

// Runs the server program with the designer's data root; its error output
// goes to the designer's.
Command runServer(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Command command;
    if (program.isEmpty())
        return command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), DVCore::AppPaths::dataRoot());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return command;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
        return command;
    }
    command.finished = process.exitStatus() == QProcess::NormalExit;
    command.exitCode = process.exitCode();
    command.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return command;
}

// What "-v" says: the installed program ("no" when none) and whether the
// server runs.
struct ServiceState
{
    bool known = false;
    QString installed;
    bool running = false;
};

ServiceState serviceState(const QString &program)
{
    ServiceState state;
    const Command command = runServer(program, {QStringLiteral("-v")}, kCommandTimeout);
    if (!command.finished || command.exitCode != 0)
        return state;
    const QStringList lines = command.out.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Installed: "))) {
            state.known = true;
            const QString value = line.mid(11).trimmed();
            state.installed = value == QLatin1String("no") ? QString() : value;
        } else if (line.startsWith(QLatin1String("Running: "))) {
            state.running = line.mid(9).startsWith(QLatin1String("yes"));
        }
    }
    return state;
}

bool installWith(const QString &program)
{
    const Command command = runServer(program, {QStringLiteral("-i")}, kCommandTimeout);
    return command.finished && command.exitCode == 0;
}

void uninstallWith(const QString &program)
{
    runServer(program, {QStringLiteral("-u")}, kCommandTimeout);
}

// Removes the registration, installs `program` again and starts the
// registered program.
void reinstallAndStart(const QString &program)
{
    uninstallWith(program);
    installWith(program);
    const QString recorded = serviceState(program).installed;
    runServer(QFileInfo(recorded).isFile() ? recorded : program, {}, kStartTimeout);
}

int waitStep()
{
    QMutexLocker locker(&s_setupMutex);
    return s_waitStep;
}

QString readStatus()
{
    ApplicationController::StatusRequest request;
    {
        QMutexLocker locker(&s_setupMutex);
        request = s_statusRequest;
    }
    if (request)
        return request();
    QElapsedTimer timer;
    timer.start();
    SarocConnection *connection = ApplicationController::sarocConnection();
    const QString status = connection ? connection->getServerStatus() : QString();
    const qint64 left = kMinimumStatusWait - timer.elapsed();
    if (left > 0)
        suspendThisThread(int(left));
    return status;
}

bool killProcess(qint64 pid)
{
    ApplicationController::ProcessKiller killer;
    {
        QMutexLocker locker(&s_setupMutex);
        killer = s_killer;
    }
    if (killer)
        return killer(pid);
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

// Whether a server process of this user works in this designer's data
// root: its LOMVARD_DATA_ROOT (against its working folder) is ours, or,
// without one, it works in the user's own data folder as we do. Servers of
// other data roots are other installations' running servers, never stale
// ones of ours. A process whose environment can't be read is not ours.
bool worksInOurDataRoot(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return false;
    QString root;
    bool given = false;
    const QList<QByteArray> entries = environ.readAll().split('\0');
    for (const QByteArray &entry : entries) {
        if (entry.startsWith("LOMVARD_DATA_ROOT=")) {
            root = QFile::decodeName(entry.mid(18));
            given = !root.isEmpty();
        }
    }
    if (!given)
        return qEnvironmentVariable("LOMVARD_DATA_ROOT").isEmpty();
    const QString workingFolder = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
    return QDir::cleanPath(QDir(workingFolder).absoluteFilePath(root)) == QDir::cleanPath(DVCore::AppPaths::dataRoot());
}

// Ends this installation's stale server processes, one at a time with a
// pause after each; stops when one can't be ended or after a bounded
// number, so a process that can't be ended does not hold up the start.
void endStaleProcesses(const QString &program)
{
    for (int round = 0; round < ApplicationController::kMaxStaleKills; ++round) {
        const QList<qint64> stale = ApplicationController::staleServerProcesses(program);
        if (stale.isEmpty())
            return;
        // A server that answers on its local socket works: it is never
        // ended, whatever its designer port says.
        if (!ApplicationController::localServerStatus().isNull())
            return;
        if (!killProcess(stale.first())) {
            qWarning("ApplicationController::startSarocService: the stale server process %lld "
                     "can't be ended",
                     stale.first());
            return;
        }
        suspendThisThread(waitStep());
    }
}

} // namespace

void ApplicationController::setSarocConnection(SarocConnection *connection)
{
    s_connection.store(connection);
}

SarocConnection *ApplicationController::sarocConnection()
{
    return s_connection.load();
}

void ApplicationController::setStatusRequest(StatusRequest request)
{
    QMutexLocker locker(&s_setupMutex);
    s_statusRequest = std::move(request);
}

void ApplicationController::setProgramFolder(const QString &folder)
{
    QMutexLocker locker(&s_setupMutex);
    s_programFolder = folder;
}

void ApplicationController::setWaitStep(int milliseconds)
{
    QMutexLocker locker(&s_setupMutex);
    s_waitStep = qMax(0, milliseconds);
}

void ApplicationController::setProcessKiller(ProcessKiller killer)
{
    QMutexLocker locker(&s_setupMutex);
    s_killer = std::move(killer);
}

QString ApplicationController::findSarocServicePath()
{
    QString folder;
    {
        QMutexLocker locker(&s_setupMutex);
        folder = s_programFolder;
    }
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    const QString product = DVCore::EnvManager::appName08(DVCore::ProductDefault);
    if (folder.isEmpty() || product.isEmpty())
        return {};
    const QFileInfo program(folder + QLatin1Char('/') + product + QStringLiteral("_Service"));
    if (!program.isFile() || !program.isExecutable())
        return {};
    return program.canonicalFilePath();
}

QList<qint64> ApplicationController::staleServerProcesses(const QString &program)
{
    QList<qint64> stale;
    const QString product = DVCore::EnvManager::appName08(DVCore::ProductDefault);
    if (program.isEmpty() || product.isEmpty())
        return stale;
    const QString folder = QFileInfo(program).absolutePath();
    const QRegularExpression pattern(
        QRegularExpression::wildcardToRegularExpression(product + QStringLiteral("_Serv*")),
        QRegularExpression::CaseInsensitiveOption);
    const qint64 self = QCoreApplication::applicationPid();
    const uint user = uint(::getuid());
    const QList<DVCore::SystemProcess::Entry> processes = DVCore::SystemProcess::processes();
    for (const DVCore::SystemProcess::Entry &entry : processes) {
        if (entry.pid == self || !pattern.match(entry.name).hasMatch())
            continue;
        const QString proc = QStringLiteral("/proc/%1").arg(entry.pid);
        if (QFileInfo(proc).ownerId() != user || !DVCore::AppleFiles::processExists(entry.pid))
            continue;
        // A program replaced since the process started still counts: the
        // kernel names it "<path> (deleted)".
        QString executable = QFile::symLinkTarget(proc + QStringLiteral("/exe"));
        executable.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        if (!executable.isEmpty() && QFileInfo(executable).absolutePath() == folder
            && worksInOurDataRoot(entry.pid))
            stale.append(entry.pid);
    }
    return stale;
}

bool ApplicationController::installSarocService()
{
    const QString program = findSarocServicePath();
    if (program.isEmpty())
        return false;
    if (!serviceState(program).installed.isEmpty())
        return true;
    return installWith(program);
}

QString ApplicationController::serverInstanceKey()
{
    return SingleInstance::keyFor(DVCore::EnvManager::getServiceName(), DVCore::AppPaths::dataRoot());
}

QString ApplicationController::localServerStatus()
{
    QString reply;
    if (!SingleInstance::request(serverInstanceKey(), QStringLiteral("status"), reply, kLocalRequestTimeout))
        return QString();
    return reply.isNull() ? QStringLiteral("") : reply;
}

QString ApplicationController::serverServicesDown()
{
    QString reply;
    if (!SingleInstance::request(serverInstanceKey(), QStringLiteral("services"), reply, kLocalRequestTimeout)
        || reply == QLatin1String("unknown"))
        return QString();
    return reply;
}

bool ApplicationController::followServerPort()
{
    SarocConnection *connection = sarocConnection();
    if (!connection)
        return false;
    QList<int> candidates{ConfigurationManager::designerPort(), ConfigurationManager::serverSettingsPort()};
    candidates.removeAll(0);
    candidates.removeAll(connection->portNumber());
    for (const int port : std::as_const(candidates)) {
        const int before = connection->portNumber();
        connection->switchPort(port);
        if (readStatus() == DVCore::XMLValues::SERVERRUNNING)
            return true;
        connection->switchPort(before);
    }
    return false;
}

QString ApplicationController::startProblem()
{
    return s_startProblem;
}

bool ApplicationController::startSarocService()
{
    s_startProblem.clear();
    const QString status = readStatus();
    if (status == DVCore::XMLValues::SERVERRUNNING)
        return true;
    if (status == DVCore::XMLValues::INCORRECTSERVER)
        return false;
    if (status == DesignerStatus::secretRefused()) {
        setStartProblem(status);
        return false;
    }

    // The server of this data root may run with a designer port of its own
    // (moved in its preferences): its settings say which. One that answers
    // on its local socket is never started again or ended.
    if (!localServerStatus().isNull()) {
        int whileRunning = 0;
        for (int read = 0; read < kStatusReads; ++read) {
            if (readStatus() == DVCore::XMLValues::SERVERRUNNING || followServerPort())
                return true;
            if (InstanceHandOver::terminationRequested())
                return false;
            const QString local = localServerStatus();
            if (local.isNull())
                break; // it ended meanwhile: start it below
            if (local != DVCore::XMLValues::SERVERRUNNING)
                continue; // still starting, or stopping
            const QString down = serverServicesDown();
            if (!down.isEmpty()) {
                setStartProblem(down);
                return false;
            }
            if (++whileRunning == kReadsWhileRunning) {
                setStartProblem(QCoreApplication::translate(
                                    "Omvika::ApplicationController",
                                    "The server runs, but does not answer on the designer port %1")
                                    .arg(sarocConnection() ? sarocConnection()->portNumber() : 0));
                return false;
            }
        }
        if (!localServerStatus().isNull())
            return false;
    }

    const QString program = findSarocServicePath();
    endStaleProcesses(program);

    // A registration whose program has gone (the installation was moved or
    // replaced) is made again from the program found here.
    QString recorded = serviceState(program).installed;
    for (int attempt = 0; attempt < 2 && !QFileInfo(recorded).isFile(); ++attempt) {
        uninstallWith(program);
        installWith(program);
        recorded = serviceState(program).installed;
    }
    if (!QFileInfo(recorded).isFile())
        return false;

    runServer(recorded, {}, kStartTimeout);
    const int step = waitStep();
    bool running = false;
    for (int pass = 0; pass < kPasses && !running; ++pass) {
        for (int check = 0; check < kChecksPerPass && !running; ++check) {
            suspendThisThread(step);
            running = serviceState(program).running;
        }
        if (InstanceHandOver::terminationRequested())
            return false;
        if (!running)
            reinstallAndStart(program);
    }
    if (!serviceState(program).running)
        return false;

    // The server has written the port it listens on into its settings by
    // now: the connection follows it when it differs.
    for (int read = 0; read < kStatusReads; ++read) {
        if (readStatus() == DVCore::XMLValues::SERVERRUNNING || followServerPort())
            return true;
        // A signal ends the start-up: the server started goes on alone.
        if (InstanceHandOver::terminationRequested())
            return false;
    }
    return false;
}

bool ApplicationController::stopSarocService()
{
    const QString program = findSarocServicePath();
    if (!program.isEmpty())
        runServer(program, {QStringLiteral("-t")}, kStopTimeout);
    return true;
}

bool ApplicationController::sarocServiceIsRunning()
{
    SarocConnection *connection = s_connection.load();
    return connection && connection->getServerStatus() == DVCore::XMLValues::SERVERRUNNING;
}

} // namespace Omvika
