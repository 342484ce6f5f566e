#include "server/service/sarocservice.h"
#include "server/core/sarocserver.h"
#include "server/service/servicecontrol.h"
#include "server/service/listenstatus.h"
#include "platform/instance/singleinstance.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/langsupport.h"
#include "core/environment/localizemanager.h"
#include "core/flow/xmlvalues.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

#ifndef LOMVARD_VERSION
#define LOMVARD_VERSION "0.0.0"
#endif

namespace {

// Write end and read end of the pipe that carries stop signals into the
// event loop; a signal handler only writes one byte.
int s_signalFds[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_signalFds[0], &byte, 1);
    errno = saved;
}

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

QString systemError(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// Why the folder `path` can't hold the server's files, or an empty text.
// A missing level is made as the server would make it; a write test (a file
// made and removed again) tells what permissions don't, e.g. a read-only
// file system, also to root.
QString folderProblem(const QString &path)
{
    struct stat st;
    const QByteArray encoded = QFile::encodeName(path);
    if (::stat(encoded.constData(), &st) != 0) {
        const int error = errno;
        // A level above that is missing or not a folder says more.
        const QString parent = QFileInfo(path).absolutePath();
        if ((error == ENOENT || error == ENOTDIR) && parent != path) {
            const QString above = folderProblem(parent);
            if (!above.isEmpty())
                return above;
        }
        if (error != ENOENT)
            return QStringLiteral("'%1': %2").arg(path, systemError(error));
        if (::mkdir(encoded.constData(), 0750) != 0 && errno != EEXIST)
            return QStringLiteral("can't create '%1': %2").arg(path, systemError(errno));
        return QString();
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("'%1' is not a folder").arg(path);
    QByteArray probe = encoded + "/.lomvard-write-test-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QStringLiteral("can't write in '%1': %2").arg(path, systemError(errno));
    // A full file system still makes an empty file: a block of data tells.
    static const char block[4096] = {};
    int error = 0;
    errno = 0;
    if (::write(fd, block, sizeof block) != ssize_t(sizeof block) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.constData());
    if (error != 0)
        return QStringLiteral("can't write in '%1': %2").arg(path, systemError(error));
    return QString();
}

// The reason settings can't be loaded from the data root, for the person
// starting the server: the path and, where the file system tells, why.
QString settingsFailure()
{
    const QString root = DVCore::AppPaths::dataRoot();
    // The server's application data folder (company and server below
    // "systemdata"), checked level by level from the root down.
    const QString appData = root + QStringLiteral("/systemdata/")
        + DVCore::EnvManager::company(DVCore::CompanyCustomInternal) + QLatin1Char('/')
        + DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal);
    QString problem = folderProblem(appData);
    if (problem.isEmpty())
        problem = folderProblem(root + QStringLiteral("/settings"));
    // A full disk is said as such: the settings themselves are whole.
    const bool full = problem.endsWith(systemError(ENOSPC)) || problem.endsWith(systemError(EDQUOT));
    QString text = full ? QStringLiteral("Server can't start because the data root '%1' is full").arg(root)
                        : QStringLiteral("Server can't start because settings can't be loaded from the data "
                                         "root '%1'")
                              .arg(root);
    if (!problem.isEmpty())
        text += QStringLiteral(": ") + problem;
    return text;
}

// Routes the stop signals into `onSignal`, called from the event loop.
class StopSignals
{
public:
    template <typename Slot>
    explicit StopSignals(Slot onSignal)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_signalFds) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_signalFds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [onSignal] {
            char buffer[64];
            while (::read(s_signalFds[1], buffer, sizeof buffer) > 0) {
            }
            onSignal();
        });
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i)
            ::sigaction(kStopSignals[i], &action, &m_previous[i]);
    }
    ~StopSignals()
    {
        if (!m_notifier)
            return;
        for (int i = 0; i < 3; ++i)
            ::sigaction(kStopSignals[i], &m_previous[i], nullptr);
        m_notifier.reset();
        ::close(s_signalFds[0]);
        ::close(s_signalFds[1]);
        s_signalFds[0] = s_signalFds[1] = -1;
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3] = {};
};

// Up to `wanted` open files: the soft limit is raised within the hard one,
// and never lowered.
void raiseOpenFileLimit(rlim_t wanted)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : qMin(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

QString serviceDescription()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom)
        + QStringLiteral(" server implemented as a service");
}

} // namespace

QString SarocService::instanceKey()
{
    return SingleInstance::keyFor(DVCore::EnvManager::getServiceName(), DVCore::AppPaths::dataRoot());
}

SarocService::SarocService(int argc, char **argv)
    : m_argc(argc), m_argv(argv)
{
    for (int i = 0; i < argc; ++i)
        m_arguments.append(QString::fromLocal8Bit(argv[i]));
}

SarocService::~SarocService()
{
    delete m_pServer;
}

int SarocService::exec()
{
    const QString first = m_arguments.value(1);
    if (first == QLatin1String("-i") || first == QLatin1String("-install"))
        return install();
    if (first == QLatin1String("-u") || first == QLatin1String("-uninstall"))
        return uninstall();
    if (first == QLatin1String("-t") || first == QLatin1String("-terminate"))
        return terminate();
    if (first == QLatin1String("-v") || first == QLatin1String("-version"))
        return version();
    if (first == QLatin1String("-h") || first == QLatin1String("-help"))
        return usage(0);
    if (first == QLatin1String("-p") || first == QLatin1String("-pause") || first == QLatin1String("-r")
        || first == QLatin1String("-resume") || first == QLatin1String("-c")
        || first == QLatin1String("-command")) {
        printLine(stderr, QStringLiteral("The server can't be paused, resumed or sent commands"));
        return 1;
    }
    if (first == QLatin1String("-e") || first == QLatin1String("-exec"))
        return run();
    return startInBackground();
}

int SarocService::usage(int status)
{
    const QString program = QFileInfo(m_arguments.value(0)).fileName();
    printLine(status == 0 ? stdout : stderr,
              QStringLiteral("Usage: %1 [-i | -u | -e | -t | -v | -h] [-csv] [-v]\n"
                             "  -i, -install    install the server as a service of this user\n"
                             "  -u, -uninstall  remove the service\n"
                             "  -e, -exec       run the server in the foreground\n"
                             "  -t, -terminate  stop the running server\n"
                             "  -v, -version    print the version and the server's status\n"
                             "  (none)          start the server in the background\n"
                             "  -csv            write the text log ServerLog.txt\n"
                             "  -v (not first)  copy log messages to the console")
                  .arg(program));
    return status;
}

// --- Running ---------------------------------------------------------------------------

int SarocService::run()
{
    QCoreApplication application(m_argc, m_argv);
    // A peer that goes away mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    {
        StopSignals stopSignals([this] { stop(); });
        QTimer::singleShot(0, &application, [this] { start(); });
        application.exec();
        if (m_startState == 1) {
            // The shutdown thread ends the event loop just before its last
            // step; the server is torn down only after that step.
            if (!m_stopRequested)
                stop();
            while (!m_pServer->isStopped())
                QThread::msleep(50);
            status = 0;
        }
        delete m_pServer;
        m_pServer = nullptr;
        m_pInstance.reset();
    }
    Tamsel::LangSupport::reset();
    DVCore::LocalizeManager::finalize();
    return status;
}

void SarocService::start()
{
    // Files and folders of the server are never world-accessible.
    ::umask(027);
    m_pInstance = std::make_unique<SingleInstance>(SarocService::instanceKey());
    switch (m_pInstance->initialize()) {
    case SingleInstance::Result::AlreadyRunning:
        // The running server takes the text; this one ends without a window.
        m_pInstance->sendMessage(alreadyRunningText(), 5000);
        m_pInstance.reset();
        printLine(stderr, alreadyRunningText());
        QCoreApplication::quit();
        m_startState = -1;
        return;
    case SingleInstance::Result::Failed:
        showMessage(m_pInstance->errorString());
        m_pInstance.reset();
        QCoreApplication::quit();
        m_startState = -1;
        return;
    case SingleInstance::Result::Primary:
        break;
    }
    QObject::connect(m_pInstance.get(), &SingleInstance::stopRequested, [this] { stop(); });
    m_pInstance->setStatusProvider([this] { return m_pServer ? m_pServer->status() : QString(); });
    m_pInstance->setServicesProvider([] { return ListenStatus::down().join(QStringLiteral("; ")); });

    raiseOpenFileLimit(10000);
    // The object model through which AppleScripts call back into the server
    // is installed here once the Apple-event layer exists.
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo(programFolder + QStringLiteral("/sqldrivers")).isDir())
        QCoreApplication::setLibraryPaths({programFolder});

    m_pServer = new SarocServer;
    // Without its settings folder below the data root the records would be
    // read from and written to the system's and the user's own
    // configuration folders, and the server would follow whatever another
    // data root left there.
    if (DVCore::AppPaths::settingsFolder().isEmpty() || !SarocServer::loadSettings()) {
        showMessage(settingsFailure());
        failStart();
        return;
    }
    Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), SarocServer::mServerSettings.getLanguage(),
                                    {QStringLiteral("Common*.qm")});
    DVCore::EncodeEnvironment::setRunningInJapaneseEnvironment(
        SarocServer::mServerSettings.getLanguageEnvironment() == QLatin1String("Japanese"));
    const QStringList arguments = QCoreApplication::arguments();
    m_pServer->initializeLogging(arguments.contains(QStringLiteral("-csv")),
                                 arguments.contains(QStringLiteral("-v")));
    if (!m_pServer->startWork()) {
        SarocServer::logInterface()->log(DVCore::SevError, m_pServer->lastError(), false);
        showMessage(m_pServer->lastError());
        failStart();
        return;
    }
    m_startState = 1;
    if (m_stopPending)
        stop();
}

void SarocService::failStart()
{
    QCoreApplication::quit();
    m_startState = -1;
}

void SarocService::stop()
{
    if (m_startState == 0) {
        // Carried out once the start has settled.
        m_stopPending = true;
        return;
    }
    if (m_startState != 1 || m_stopRequested)
        return;
    m_stopRequested = true;
    m_pServer->shutdown();
    // The event loop keeps answering status requests; the shutdown thread
    // ends it once the server has stopped.
}

void SarocService::showMessage(const QString &text)
{
    const QString shown =
        DVCore::LocalizeManager::instance()->getLocalizedArgument(text, QStringLiteral("Logging"));
    printLine(stderr, QStringLiteral("Server Message...\n") + shown);
}

int SarocService::startInBackground()
{
    const QString program = DVCore::AppPaths::executablePath();
    if (program.isEmpty()) {
        printLine(stderr, QStringLiteral("The server program can't be found"));
        return 1;
    }
    QCoreApplication application(m_argc, m_argv);
    const QString key = SarocService::instanceKey();
    // A start while the server runs is done already: a second process
    // would only find the instance taken and fail.
    QString reply;
    if (SingleInstance::request(key, QStringLiteral("status"), reply, 5000)
        && reply == DVCore::XMLValues::SERVERRUNNING) {
        printLine(stdout, QStringLiteral("The server is already running (process %1)")
                              .arg(SingleInstance::runningPid(key)));
        return 0;
    }

    // An installed unit is started through systemd, which then owns the
    // process; without systemd, or when systemctl fails, the program is
    // started here.
    QString report;
    if (ServiceControl::startUnit(60000, report)) {
        printLine(stdout, report);
        return waitUntilRunning(0);
    }
    if (ServiceControl::systemdPresent() && QFileInfo::exists(ServiceControl::unitPath()))
        printLine(stdout, report + QStringLiteral("; starting the program directly"));

    QList<QByteArray> arguments{QFile::encodeName(program), QByteArrayLiteral("-e")};
    for (int i = 1; i < m_argc; ++i)
        arguments.append(QByteArray(m_argv[i]));
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // A session of its own, away from the terminal; errors still reach
    // standard error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        printLine(stderr, QStringLiteral("Can't start %1: %2").arg(program, QString::fromLocal8Bit(::strerror(failed))));
        return 1;
    }
    return waitUntilRunning(child);
}

int SarocService::waitUntilRunning(qint64 child)
{
    const QString key = SarocService::instanceKey();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        int childStatus = 0;
        if (child > 0 && ::waitpid(pid_t(child), &childStatus, WNOHANG) == pid_t(child)) {
            printLine(stderr, QStringLiteral("The server did not start"));
            return 1;
        }
        QString reply;
        if (SingleInstance::request(key, QStringLiteral("status"), reply, 1000)
            && reply == DVCore::XMLValues::SERVERRUNNING) {
            printLine(stdout, QStringLiteral("The server runs in the background (process %1)")
                                  .arg(child > 0 ? child : SingleInstance::runningPid(key)));
            return 0;
        }
        QThread::msleep(200);
    }
    printLine(stdout, QStringLiteral("The server is still starting (process %1)")
                          .arg(child > 0 ? child : SingleInstance::runningPid(key)));
    return 0;
}

// --- Commands ----------------------------------------------------------------------------

int SarocService::install()
{
    QCoreApplication application(m_argc, m_argv);
    QString report;
    const bool done = ServiceControl::install(DVCore::AppPaths::executablePath(), serviceDescription(), report);
    printLine(done ? stdout : stderr, report);
    return done ? 0 : 1;
}

int SarocService::uninstall()
{
    QCoreApplication application(m_argc, m_argv);
    QString report;
    const bool done = ServiceControl::uninstall(report);
    printLine(done ? stdout : stderr, report);
    return done ? 0 : 1;
}

int SarocService::terminate()
{
    QCoreApplication application(m_argc, m_argv);
    const QString key = SarocService::instanceKey();
    const qint64 pid = SingleInstance::runningPid(key);
    if (pid == 0) {
        printLine(stderr, QStringLiteral("The server is not running"));
        return 1;
    }
    QString reply;
    if (!SingleInstance::request(key, QStringLiteral("stop"), reply, 5000)) {
        printLine(stderr, QStringLiteral("The server (process %1) does not answer").arg(pid));
        return 1;
    }
    // The shutdown waits for every flow to stop, without a limit.
    QElapsedTimer sinceReport;
    sinceReport.start();
    while (SingleInstance::runningPid(key) == pid) {
        QThread::msleep(100);
        if (sinceReport.elapsed() >= 10000) {
            QString status;
            SingleInstance::request(key, QStringLiteral("status"), status, 1000);
            printLine(stdout, QStringLiteral("Waiting for the server to stop: %1").arg(status));
            sinceReport.restart();
        }
    }
    printLine(stdout, QStringLiteral("The server has stopped"));
    return 0;
}

int SarocService::version()
{
    QCoreApplication application(m_argc, m_argv);
    const QString key = SarocService::instanceKey();
    printLine(stdout, QStringLiteral("%1 server %2").arg(DVCore::EnvManager::appName08(DVCore::ProductCustom),
                                                         QStringLiteral(LOMVARD_VERSION)));
    printLine(stdout, QStringLiteral("Service: %1").arg(DVCore::EnvManager::getServiceName()));
    printLine(stdout, QStringLiteral("Data root: %1").arg(DVCore::AppPaths::dataRoot()));
    const QString installed = ServiceControl::installedProgram();
    printLine(stdout, QStringLiteral("Installed: %1").arg(installed.isEmpty() ? QStringLiteral("no") : installed));
    const qint64 pid = SingleInstance::runningPid(key);
    if (pid == 0) {
        printLine(stdout, QStringLiteral("Running: no"));
        return 0;
    }
    printLine(stdout, QStringLiteral("Running: yes (process %1)").arg(pid));
    QString status;
    if (SingleInstance::request(key, QStringLiteral("status"), status, 5000))
        printLine(stdout, QStringLiteral("Status: %1").arg(status));
    else
        printLine(stdout, QStringLiteral("Status: not answering"));
    // A service whose port another program holds is down while the server
    // runs on.
    QString down;
    if (SingleInstance::request(key, QStringLiteral("services"), down, 5000) && !down.isEmpty()
        && down != QLatin1String("unknown"))
        printLine(stdout, QStringLiteral("Services down: %1").arg(down));
    return 0;
}
