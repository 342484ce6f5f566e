/*
 * Each look-up takes a new snapshot of /proc through processes() and tests its names with
 * expressions from nameExpression(), so finding, checking and killing agree on what a process is
 * called. A snapshot can be out of date once it is taken, as processes end at any time.
 * repeatingStart() stands apart: it works on the caller's QProcess and blocks the calling thread
 * while it waits.
 */
#include "core/plugin/systemprocess.h"
#include "core/flow/filefilter.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace DVCore {

namespace {

// Atomic, as setStartWait() may change it while another thread is starting a program.
std::atomic<int> s_startWait{30000};

// The name of one process; empty when its information can't be read (it
// ended, or belongs to nobody we may look at).
QString processName(qint64 pid)
{
    const QString base = QStringLiteral("/proc/") + QString::number(pid);
    QFile cmdline(base + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = cmdline.read(4096);
        // Arguments in cmdline are separated by NUL bytes: "/usr/bin/gs", NUL, "-q" gives
        // "/usr/bin/gs" here and "gs" below. Without a slash, lastIndexOf() is -1 and mid(0) keeps
        // the whole word.
        const int end = bytes.indexOf('\0');
        const QByteArray first = end < 0 ? bytes : bytes.left(end);
        if (!first.isEmpty()) {
            const QString program = QString::fromLocal8Bit(first);
            return program.mid(program.lastIndexOf(QLatin1Char('/')) + 1);
        }
    }
    // Reached for kernel threads, for instance, whose cmdline is empty. The kernel ends comm with
    // a newline, which trimmed() removes.
    QFile comm(base + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The expression of a name pattern, made per call: QRegExp keeps a
// process-wide cache of compiled patterns, shared by every thread that
// looks for processes at once.
QRegularExpression nameExpression(const QString &pattern)
{
    return FilePatternsFilter::wildcardExpression(pattern);
}

bool matches(const QRegularExpression &expression, const QString &name)
{
    return expression.match(name).hasMatch();
}

} // namespace

QList<SystemProcess::Entry> SystemProcess::processes()
{
    QList<qint64> ids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // The conversion fails unless the whole name is a number, which drops entries such as
        // "self" and "sys".
        if (ok && pid > 0)
            ids.append(pid);
    }
    // The folder listing is sorted as text, with "10" before "9"; sorting the numbers makes the
    // first match the one with the lowest id.
    std::sort(ids.begin(), ids.end());
    QList<Entry> result;
    for (qint64 pid : std::as_const(ids)) {
        const QString name = processName(pid);
        if (!name.isEmpty())
            result.append(Entry{pid, name});
    }
    return result;
}

qint64 SystemProcess::findProcess(const QString &pattern)
{
    const QRegularExpression expression = nameExpression(pattern);
    const QList<Entry> list = processes();
    for (const Entry &entry : list) {
        if (matches(expression, entry.name))
            return entry.pid;
    }
    return 0;
}

bool SystemProcess::checkProcess(const QString &pattern)
{
    return findProcess(pattern) != 0;
}

bool SystemProcess::checkProcess(const QStringList &patterns)
{
    // Compiled once before the scan, not again for each process. An empty pattern list gives
    // false.
    QList<QRegularExpression> expressions;
    for (const QString &pattern : patterns)
        expressions.append(nameExpression(pattern));
    const QList<Entry> list = processes();
    for (const Entry &entry : list) {
        for (const QRegularExpression &expression : std::as_const(expressions)) {
            if (matches(expression, entry.name))
                return true;
        }
    }
    return false;
}

// Deals with the first match only; further processes of the same name keep running.
bool SystemProcess::killProcess(const QString &pattern)
{
    const qint64 self = ::getpid();
    const QRegularExpression expression = nameExpression(pattern);
    const QList<Entry> list = processes();
    for (const Entry &entry : list) {
        // The caller means another program: a process never kills itself.
        if (entry.pid == self || !matches(expression, entry.name))
            continue;
        // Success means the signal was sent; the process may still show in /proc for a moment.
        if (::kill(static_cast<pid_t>(entry.pid), SIGKILL) == 0)
            return true;
        // A process that ended meanwhile is as good as killed.
        return errno == ESRCH;
    }
    // Nothing matched, so there was nothing to kill, which counts as success.
    return true;
}

bool SystemProcess::repeatingStart(QProcess *process, const QString &program,
                                   const QStringList &arguments, int attempts)
{
    if (!process)
        return false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (arguments.isEmpty())
            process->start(program, QStringList(), QIODevice::ReadWrite);
        else
            process->start(program, arguments, QIODevice::ReadWrite);
        if (process->waitForStarted(s_startWait.load()))
            return true;
        // A QProcess can be started again only when it is not running, so a late start is killed
        // and waited for. An attempt can thus take two waits: 3 attempts at 30000 ms may last
        // about 180 seconds.
        process->kill();
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(s_startWait.load());
    }
    return false;
}

void SystemProcess::setStartWait(int milliseconds)
{
    // Zero or a negative value brings back the default.
    s_startWait = milliseconds > 0 ? milliseconds : 30000;
}

} // namespace DVCore
