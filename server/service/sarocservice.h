#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class SarocServer;
class SingleInstance;

// The server program as a background service. exec() reads the first
// argument: "-i"/"-install" and "-u"/"-uninstall" install and remove the
// service, "-t"/"-terminate" stops the running server, "-v"/"-version"
// prints the version and the server's status, "-h"/"-help" the usage,
// "-e"/"-exec" runs the server in the foreground; any other first argument,
// or none, starts it in the background (through systemd when its unit is
// installed and systemctl works, else as a process of its own) and returns
// once it runs, at once when it runs already. Anywhere on the command line "-csv"
// turns the text log on and "-v" (not as the first argument) the console
// copy of log messages.
//
// Running, start() makes this process the one server of the user and data
// root, prepares the process and brings the server up; stop() (SIGTERM,
// SIGINT, SIGHUP or a "-t" request) shuts it down. A service shows no
// windows: a failed start is reported on standard error and in the log.
// Everything runs on the main thread.
class SarocService
{
public:
    SarocService(int argc, char **argv);
    ~SarocService();
    SarocService(const SarocService &) = delete;
    SarocService &operator=(const SarocService &) = delete;

    // Runs the command of the arguments; the process's exit status (0 on
    // success, 1 when the server did not start or the command failed).
    int exec();

    // 0 while the start has not settled, 1 when the server started, -1 when
    // it did not (another instance runs or start-up failed).
    int startState() const { return m_startState; }

    // The text a later start hands to the running server.
    static QString alreadyRunningText() { return QStringLiteral("Server is already running!"); }
    // The single-instance key of the server of this user and data root
    // (keyed by the service name).
    static QString instanceKey();

private:
    void start();
    void stop();
    int run();
    int startInBackground();
    // Waits until the server answers "Server is Running"; `child` (0 for
    // none) is the spawned process, whose end means a failed start.
    int waitUntilRunning(qint64 child);
    int install();
    int uninstall();
    int terminate();
    int version();
    int usage(int status);
    // The service's message window: the text, translated, on standard error.
    void showMessage(const QString &text);
    void failStart();

    int m_argc;
    char **m_argv;
    QStringList m_arguments; // argv as texts
    SarocServer *m_pServer = nullptr; // owned
    int m_startState = 0;
    bool m_stopRequested = false;
    bool m_stopPending = false; // a stop came before the start settled
    std::unique_ptr<SingleInstance> m_pInstance;
};
