#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

// The server program of this build run in the foreground for a test: in a
// data root of the test's own, on two free ports of 127.0.0.1 that it reads
// from the designer's store at its start, stopped by its own "-t" request.
// The GUI thread of the test uses it.
class ServerProgram
{
public:
    // Sets up the environment (data root, EnvManager named after the test
    // program) and the ports, starts the program and waits, bounded, until
    // it reports "Server is Running". `beforeLaunch`, when given, runs once
    // the environment is set up and before the program starts (to place
    // files in the server's data root); its non-empty answer is the reason
    // the start fails. Empty on success, else the reason.
    QString start(const QString &program, const QString &dataRoot, const char *const *arguments,
                  const std::function<QString()> &beforeLaunch = {});
    // Asks the program to stop and waits, bounded; a program that does not
    // stop is killed. Empty on success, else the reason. Ends the
    // environment that start() set up.
    QString stop();
    // Starts the program again after it ended (stopped behind the test's
    // back, or by "-t"), in the same data root, on the designer port the
    // designer's store names now, and waits until it runs; the environment
    // stays. Empty on success, else the reason.
    QString restart();
    // Stores two distinct free ports of 127.0.0.1 in the designer's store
    // as the server's designer and client ports (where the server of a new
    // data root takes them from). Empty on success, else the reason.
    static QString storeFreePorts();
    // Start options given to the program after its "-e" (such as "-csv")
    // by the starts that follow; none unless set.
    void setOptions(const QStringList &options) { m_options = options; }
    // The file the program's console output goes to from the next start on
    // (appended); none (the output is dropped) unless set.
    void setOutputFile(const QString &path) { m_outputFile = path; }

    int designerPort() const { return m_port; }
    qint64 processId() const { return m_server.processId(); }
    // True when the program ended (on its own or asked) within the time.
    bool waitForExit(int timeoutMs) { return m_server.state() == QProcess::NotRunning || m_server.waitForFinished(timeoutMs); }
    int exitCode() const { return m_server.exitCode(); }
    const QProcessEnvironment &environment() const { return m_environment; }

    // How many records of the server's log database below the server data
    // folder `appData` have an operation like `pattern` (SQL "like"), and,
    // unless empty, the flow `flow` and the type `type` ("error", ...); -1
    // when it can't be read.
    static int loggedCount(const QString &appData, const QString &pattern, const QString &flow = QString(),
                           const QString &type = QString());

    static constexpr int kTimeout = 120000;

private:
    // Runs the program and waits until it reports running.
    QString launch();

    QString m_program;
    QProcessEnvironment m_environment;
    QProcess m_server;
    QStringList m_options;
    QString m_outputFile;
    int m_port = 0;
};
