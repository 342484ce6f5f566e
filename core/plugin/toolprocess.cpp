#include "core/plugin/toolprocess.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/toolverdict.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace DVCore {

namespace {

// The runner's line for a program it could not run.
const QByteArray kCantRunNote = QByteArrayLiteral("lomvard-run: can't run '");
constexpr int kLastLines = 10;
constexpr qsizetype kLastLinesBytes = 4096;
constexpr int kReapWait = 30000;
constexpr int kStopWait = 5000;

// The runner program beside the library's folder (bin/ beside lib/) or
// beside the program; LOMVARD_TOOL_RUNNER names another. Empty when none
// can be run.
QString findRunner()
{
    const QString named = qEnvironmentVariable("LOMVARD_TOOL_RUNNER");
    if (!named.isEmpty())
        return QFileInfo(named).isExecutable() ? named : QString();
    QStringList folders;
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void *>(&ToolProcess::duration), &info) && info.dli_fname) {
        const QString library = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
        folders << library + QStringLiteral("/../bin") << library;
    }
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfo runner(folder + QStringLiteral("/lomvard-run"));
        if (runner.isFile() && runner.isExecutable())
            return runner.canonicalFilePath();
    }
    return QString();
}

} // namespace

void OutputTail::append(const QByteArray &bytes)
{
    if (bytes.size() >= kBytes) {
        m_cut += m_bytes.size() + (bytes.size() - kBytes);
        m_bytes = bytes.right(kBytes);
        return;
    }
    m_bytes.append(bytes);
    const qsizetype over = m_bytes.size() - kBytes;
    if (over > 0) {
        m_bytes.remove(0, over);
        m_cut += over;
    }
}

QByteArray OutputTail::text() const
{
    if (m_cut == 0)
        return m_bytes;
    return "[" + QByteArray::number(m_cut) + " bytes before these were cut]\n" + m_bytes;
}

QString OutputTail::lastLines() const
{
    QByteArray tail = m_bytes;
    while (tail.endsWith('\n') || tail.endsWith('\r'))
        tail.chop(1);
    if (tail.isEmpty())
        return QString();
    bool shortened = m_cut > 0;
    if (tail.size() > kLastLinesBytes) {
        tail = tail.right(kLastLinesBytes);
        shortened = true;
    }
    qsizetype from = tail.size();
    for (int line = 0; line < kLastLines && from > 0; ++line)
        from = tail.lastIndexOf('\n', from - 1);
    if (from > 0) {
        tail = tail.mid(from + 1);
        shortened = true;
    } else if (from == 0) {
        tail = tail.mid(1);
    }
    const QString text = Tamsel::Encode::fromLocalText(tail);
    return shortened ? QStringLiteral("…") + text : text;
}

int ToolProcess::jobTimeout(const IJTAction &action, ILogInterface *log)
{
    bool ok = false;
    const double seconds = action.getProperty(XMLKey::PLUGINTIMEOUT).toDouble(&ok);
    if (!ok || seconds < 0) {
        if (log)
            log->log(SevWarning, QStringLiteral("Timeout is not specified; using 24h"), false);
        return kDefaultTimeout;
    }
    const double milliseconds = seconds * 1000.0;
    if (milliseconds >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(milliseconds);
}

ToolProcess::Outcome ToolProcess::run(QProcess &process, const QString &program,
                                      const QStringList &arguments, int timeoutMs,
                                      Streams &streams)
{
    // What the tool starts ends with it, on time or at its own end.
    QString started = program;
    QStringList startedArguments = arguments;
    ownRun(process, started, startedArguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // QProcess reads the pipes inside its waits and says so at once; what
    // it read is taken from it there, and only the ends are kept.
    const QMetaObject::Connection outConnection =
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [&process, &streams] {
            streams.standardOutput.append(process.readAllStandardOutput());
        });
    const QMetaObject::Connection errorConnection =
        QObject::connect(&process, &QProcess::readyReadStandardError, [&process, &streams] {
            streams.standardError.append(process.readAllStandardError());
        });
    const auto drain = [&] {
        streams.standardOutput.append(process.readAllStandardOutput());
        streams.standardError.append(process.readAllStandardError());
        QObject::disconnect(outConnection);
        QObject::disconnect(errorConnection);
    };
    if (!SystemProcess::repeatingStart(&process, started, startedArguments, 5)) {
        drain();
        return NotStarted;
    }
    process.closeWriteChannel();
    if (process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning) {
        drain();
        // The runner could not run the program (a file that is no program).
        if (started != program && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 127
            && streams.standardError.bytes().startsWith(kCantRunNote))
            return NotStarted;
        return Finished;
    }
    stop(process);
    drain();
    return TimedOut;
}

void ToolProcess::ownRun(QProcess &process, QString &program, QStringList &arguments)
{
    // The runner (or the tool itself, without one) leads a process group of
    // its own, so that stopping it also stops whatever it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    static const QString runner = findRunner();
    if (runner.isEmpty()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            log_error(QStringLiteral("The tool runner 'lomvard-run' was not found; what a tool "
                                     "leaves running may outlive its run"),
                      QStringLiteral("ToolProcess::ownRun"));
        return;
    }
    // A program that can't be run is started directly, so that the start
    // fails as it does without the runner and says why.
    const QString resolved = program.contains(QLatin1Char('/'))
        ? program
        : QStandardPaths::findExecutable(program);
    const QFileInfo info(resolved);
    if (resolved.isEmpty() || !info.isFile() || !info.isExecutable())
        return;
    arguments.prepend(resolved);
    program = runner;
}

void ToolProcess::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Not reaped yet, so the id still names the runner and its group.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (process.waitForFinished(kStopWait) || process.state() == QProcess::NotRunning)
        return;
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    process.kill();
    process.waitForFinished(kReapWait);
}

QString ToolProcess::failure(const QProcess &process)
{
    return ToolVerdict::judge(ToolVerdict::of(process));
}

bool ToolProcess::checkRunnable(const QString &who, const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    QString reason;
    if (!info.exists())
        reason = QStringLiteral("no such file");
    else if (info.isDir())
        reason = QStringLiteral("it is a folder");
    else if (!info.isExecutable())
        reason = QStringLiteral("permission denied");
    if (reason.isEmpty())
        return true;
    log_error(QStringLiteral("%1: '%2' can't be run: %3").arg(who, path, reason),
              QStringLiteral("ToolProcess::checkRunnable"));
    return false;
}

QString ToolProcess::duration(int milliseconds)
{
    if (milliseconds < 60000) {
        const double seconds = milliseconds / 1000.0;
        return seconds == 1.0 ? QStringLiteral("1 second")
                              : QStringLiteral("%1 seconds").arg(seconds);
    }
    const double minutes = milliseconds / 60000.0;
    return minutes == 1.0 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

} // namespace DVCore
