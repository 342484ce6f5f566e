#pragma once
#include "core/jobs/ijtaction.h"
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>

class QProcess;

namespace DVCore {

class ILogInterface;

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
    // Starts the tool (5 attempts, SystemProcess::repeatingStart) and waits
    // up to `timeoutMs` for it to end.
    static Outcome run(QProcess &process, const QString &program, const QStringList &arguments,
                       int timeoutMs);
};

} // namespace DVCore
