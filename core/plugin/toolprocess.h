#pragma once
#include "core/jobs/ijtaction.h"
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace DVCore {

class ILogInterface;

// The end of a stream a tool writes: the last kBytes bytes, and how many
// came before them and were dropped. A plain value; one thread fills it.
class KARNEL_EXPORT OutputTail
{
public:
    static constexpr qsizetype kBytes = 64 * 1024;

    void append(const QByteArray &bytes);
    const QByteArray &bytes() const { return m_bytes; }
    qint64 cut() const { return m_cut; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // The kept bytes, led by a line that says how many were cut when some
    // were.
    QByteArray text() const;
    // The last lines (at most 10 and 4 KB) as text for a log message, led
    // by "…" when anything came before them; empty for an empty stream.
    QString lastLines() const;

private:
    QByteArray m_bytes;
    qint64 m_cut = 0;
};

// Runs the command-line tools that configurators hand a job to: the job's
// time-out and the start with retries. No state; any thread may call it.
class KARNEL_EXPORT ToolProcess
{
public:
    ToolProcess() = delete;

    static constexpr int kDefaultTimeout = 86400000; // 24 hours

    // The action's "PluginTimeout" (decimal seconds) in milliseconds. When
    // it is no number (or negative) the warning "Timeout is not specified;
    // using 24h" goes to `log` and 24 hours are used.
    static int jobTimeout(const IJTAction &action, ILogInterface *log);

    enum Outcome {
        Finished,   // the tool ended by itself (read its exit code)
        NotStarted, // no start within the attempts
        TimedOut,   // still running at the time-out; it has been killed
    };
    // What the tool wrote on its two streams (its ends).
    struct Streams
    {
        OutputTail standardOutput;
        OutputTail standardError;
    };
    // Starts the tool (5 attempts, SystemProcess::repeatingStart) under
    // ownRun and waits up to `timeoutMs` for it to end; a tool still
    // running then is stopped with every process it started (stop). Also
    // a tool that ends by itself takes with it what it started. Its streams are read as they come; `streams` keeps their
    // ends, so that a tool that floods them costs no more memory than that.
    static Outcome run(QProcess &process, const QString &program, const QStringList &arguments,
                       int timeoutMs, Streams &streams);

    // Why a tool that ended by itself failed: "crashed (signal N)" or "exit
    // status N"; empty for exit status 0 (ToolVerdict::judge of its run).
    static QString failure(const QProcess &process);

    // Makes what `process` starts end with its run: `program` and
    // `arguments` are rewritten so that the program runs under the runner
    // "lomvard-run" (beside the library or the program, or named by
    // LOMVARD_TOOL_RUNNER), a subreaper that leads a process group of its
    // own; when the program ends, the runner kills its group and every
    // process that left the group (those orphaned come to the runner),
    // says on standard error how many it stopped (kLeftNote), and ends as
    // the program did (its exit status, or its signal). A program that
    // can't be run is left as it is, so that its start fails as usual.
    // Without the runner (an error is logged once) the program leads a
    // process group of its own. Call before the start.
    static void ownRun(QProcess &process, QString &program, QStringList &arguments);
    // The runner's note on standard error: "<kLeftNote><N> processes
    // running; they were stopped".
    static constexpr const char kLeftNote[] = "lomvard: the run left ";
    // Stops a run begun with ownRun: the runner kills the program and all
    // it started and ends; a runner still there after a few seconds is
    // killed with its group. The process is reaped.
    static void stop(QProcess &process);
    // For a program that lives on across jobs (the preflight helper): while
    // the program ownRun put under the runner `runnerPid` goes on, kills
    // what its run started and left running besides it (those orphaned to
    // the runner, and the program's descendants that left its process
    // group, with what they started); how many there were. What stays in
    // the program's group (a wrapper's pipeline) is part of it and ends
    // with it.
    // Processes that have ended are not counted. 0 when `runnerPid` is no
    // runner of this process.
    static int stopLeftBehind(qint64 runnerPid);
    // The program ownRun put under the runner `runnerPid` (its first
    // child); 0 when there is none yet or no more.
    static qint64 programOf(qint64 runnerPid);
    // Whether ownRun puts programs under the runner (it was found).
    static bool hasRunner();
    // Whether `path` is a program that can be run; when not, the error
    // "<who>: '<path>' can't be run: <reason>" ("no such file", "it is a
    // folder", "permission denied") goes to the core log. For an
    // application path the shop sets ("Set path to application...").
    static bool checkRunnable(const QString &who, const QString &path);
    // "N minutes" (or seconds, under a minute) for a time-out's text.
    static QString duration(int milliseconds);
};

} // namespace DVCore
