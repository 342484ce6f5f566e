#include "core/plugin/toolprocess.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/xmlkey.h"
#include "core/plugin/systemprocess.h"
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace DVCore {

namespace {

constexpr int kLastLines = 10;
constexpr qsizetype kLastLinesBytes = 4096;
constexpr int kReapWait = 30000;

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
    // The tool leads a process group of its own, so that ending it on time
    // also ends whatever it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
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
    if (!SystemProcess::repeatingStart(&process, program, arguments, 5)) {
        drain();
        return NotStarted;
    }
    process.closeWriteChannel();
    if (process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning) {
        drain();
        return Finished;
    }
    // Not reaped yet, so the group id still names the tool's group.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    process.kill();
    process.waitForFinished(kReapWait);
    drain();
    return TimedOut;
}

QString ToolProcess::failure(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() > 0
            ? QStringLiteral("crashed (signal %1)").arg(process.exitCode())
            : QStringLiteral("crashed");
    if (process.exitCode() != 0)
        return QStringLiteral("exit status %1").arg(process.exitCode());
    return QString();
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
