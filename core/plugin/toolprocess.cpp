#include "core/plugin/toolprocess.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/toolverdict.h"
#include <QCoreApplication>
#include <QDir>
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

// Whether /proc/<pid>/stat reads; its fields after the command's ")"
// (state first) in `fields`.
bool statFields(qint64 pid, QList<QByteArray> &fields)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    fields = stat.mid(close + 2).split(' ');
    return !fields.isEmpty();
}

// The children of `pid` (every thread's), at most kMaxProcesses.
constexpr int kMaxProcesses = 4096;
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        QFile file(tasks + QLatin1Char('/') + thread + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> ids = file.read(64 * 1024).simplified().split(' ');
        for (const QByteArray &id : ids) {
            const qint64 child = id.toLongLong();
            if (child > 0 && children.size() < kMaxProcesses)
                children.append(child);
        }
    }
    return children;
}

// `pid` and all below it that still run (not ended, not a zombie).
void collectRunning(qint64 pid, QList<qint64> &found)
{
    QList<qint64> pending{pid};
    while (!pending.isEmpty() && found.size() < kMaxProcesses) {
        const qint64 next = pending.takeFirst();
        QList<QByteArray> fields;
        if (!statFields(next, fields) || fields.first() == "Z" || fields.first() == "X")
            continue;
        found.append(next);
        pending.append(childrenOf(next));
    }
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

bool ToolProcess::hasRunner()
{
    static const bool found = !findRunner().isEmpty();
    return found;
}

qint64 ToolProcess::programOf(qint64 runnerPid)
{
    if (runnerPid <= 0)
        return 0;
    // Only a runner: an id that was reused names some other process.
    QFile command(QStringLiteral("/proc/%1/comm").arg(runnerPid));
    if (!command.open(QIODevice::ReadOnly) || command.readAll().trimmed() != "lomvard-run")
        return 0;
    // The program is the runner's first child: what comes to the runner
    // later was orphaned by the run.
    qint64 program = 0;
    qint64 programStart = 0;
    for (qint64 child : childrenOf(runnerPid)) {
        QList<QByteArray> fields;
        // "starttime" is the 22nd field of the line, the 20th after the
        // state.
        if (!statFields(child, fields) || fields.size() < 20)
            continue;
        const qint64 start = fields.at(19).toLongLong();
        if (program == 0 || start < programStart || (start == programStart && child < program)) {
            program = child;
            programStart = start;
        }
    }
    return program;
}

int ToolProcess::stopLeftBehind(qint64 runnerPid)
{
    const qint64 program = programOf(runnerPid);
    if (program == 0)
        return 0;
    const QList<qint64> children = childrenOf(runnerPid);
    QList<qint64> left;
    for (qint64 child : children) {
        if (child != program)
            collectRunning(child, left);
    }
    // Below the program, those that left its process group: what stays in
    // it (a wrapper's pipeline) is part of the program and ends with it.
    QList<QByteArray> programFields;
    const QByteArray group = statFields(program, programFields) && programFields.size() > 2
        ? programFields.at(2)
        : QByteArray();
    QList<qint64> below;
    for (qint64 child : childrenOf(program))
        collectRunning(child, below);
    for (qint64 pid : std::as_const(below)) {
        QList<QByteArray> fields;
        if (statFields(pid, fields) && fields.size() > 2 && fields.at(2) != group && !left.contains(pid))
            collectRunning(pid, left);
    }
    for (qint64 pid : std::as_const(left))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    return int(left.size());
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
