#pragma once
// scripts/run started on a demo folder of a test's own, as a user starts it
// from a terminal: the banner it prints and the commands in it. Header only:
// the test program defines LOMVARD_SOURCE_DIR and LOMVARD_SERVICE_PROGRAM.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <csignal>
#include <sys/types.h>

namespace DemoRunSupport {

constexpr int kRunTimeout = 120000; // a sanitizer build starts slowly

// Runs a shell command line as printed for a user; its output, merged.
inline QString runCommandLine(const QString &line, int *exitCode = nullptr)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
    if (!shell.waitForFinished(kRunTimeout))
        shell.kill();
    if (exitCode)
        *exitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    return QString::fromLocal8Bit(shell.readAll());
}

// The command after `label` in the demo's banner.
inline QString commandAfter(const QString &banner, const QString &label)
{
    const QRegularExpression line(QRegularExpression::escape(label)
                                  + QStringLiteral("\\s+(?:Ctrl-C here, or )?(.+)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(banner).captured(1).trimmed();
}

// One scripts/run in the foreground on the demo folder `demo`, with the
// server program of this build. The server is a child of the script's
// shell: the destructor ends it with the banner's stop command, whatever
// the test's outcome.
class DemoRun
{
public:
    explicit DemoRun(const QString &demo) : m_demo(demo) {}
    ~DemoRun()
    {
        if (!m_stop.isEmpty())
            runCommandLine(m_stop);
        if (m_run.state() != QProcess::NotRunning && !m_run.waitForFinished(kRunTimeout))
            m_run.kill();
    }
    DemoRun(const DemoRun &) = delete;
    DemoRun &operator=(const DemoRun &) = delete;

    // Starts the script and reads its output until the banner names the
    // stop command. Empty on success, else the reason with what it printed.
    QString start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOMVARD_DEMO_DIR"), m_demo);
        environment.insert(QStringLiteral("LOMVARD_RUN_PROGRAM"), QStringLiteral(LOMVARD_SERVICE_PROGRAM));
        environment.remove(QStringLiteral("LOMVARD_DATA_ROOT"));
        m_run.setProcessEnvironment(environment);
        m_run.setProcessChannelMode(QProcess::MergedChannels);
        m_run.start(QStringLiteral("bash"), {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/run")});
        if (!m_run.waitForStarted())
            return QStringLiteral("scripts/run did not start");
        QElapsedTimer timer;
        timer.start();
        while (!m_banner.contains(QStringLiteral("Stop it:")) && timer.elapsed() < kRunTimeout) {
            m_run.waitForReadyRead(500);
            m_banner += QString::fromLocal8Bit(m_run.readAll());
        }
        m_stop = commandAfter(m_banner, QStringLiteral("Stop it:"));
        if (!m_stop.endsWith(QStringLiteral(" -t")))
            return QStringLiteral("No stop command in the banner: ") + m_banner;
        return QString();
    }
    // Stops the server with the banner's stop command and waits until the
    // script has ended. Empty on success, else what went wrong.
    QString stop()
    {
        int code = -1;
        const QString said = runCommandLine(m_stop, &code);
        if (code != 0)
            return QStringLiteral("The stop command ended with %1: %2").arg(code).arg(said);
        if (!m_run.waitForFinished(kRunTimeout))
            return QStringLiteral("scripts/run did not end after the stop command");
        return QString();
    }
    // Kills the server program with SIGKILL, as a crash ends it, and waits
    // until the script has ended. Empty on success, else what went wrong.
    QString kill()
    {
        const QString pid = QString::number(m_run.processId());
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return QStringLiteral("The script's children can't be read");
        const QString program = QFileInfo(QStringLiteral(LOMVARD_SERVICE_PROGRAM)).canonicalFilePath();
        bool killed = false;
        for (const QByteArray &child : children.readAll().split(' ')) {
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(child.trimmed())))
                                    .canonicalFilePath();
            if (child.trimmed().isEmpty() || exe != program)
                continue;
            killed = ::kill(pid_t(child.trimmed().toLongLong()), SIGKILL) == 0 || killed;
        }
        if (!killed)
            return QStringLiteral("The server program is not a child of the script");
        m_stop.clear();
        if (!m_run.waitForFinished(kRunTimeout))
            return QStringLiteral("scripts/run did not end after the kill");
        return QString();
    }
    QString banner() const { return m_banner; }
    QString stopCommand() const { return m_stop; }
    QProcess &process() { return m_run; }

private:
    QString m_demo;
    QProcess m_run;
    QString m_banner;
    QString m_stop;
};

} // namespace DemoRunSupport
