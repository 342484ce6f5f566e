#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <atomic>

namespace DVCore {

// Runs an AppleScript text through the AppleScript runner program and hands
// back what the script returned. The runner is the program named by the
// setting (setProgram), else by the environment variable LOMVARD_OSASCRIPT,
// else "/usr/bin/osascript"; where it is missing a call fails at once with
// "Can't start 'osascript'" and the log names the program.
//
// Each call writes a helper script and the wrapped script (UTF-16 with
// byte-order mark) as unique owner-only files in the private temporary
// folder; the helper runs the script with "run script" and writes its result
// as UTF-16 big-endian to a third file. All three are removed on every way
// out. No lock is held while the runner runs. Its error text is read as it
// comes and only its end (OutputTail) is kept; it is the call's answer as
// the runner wrote it (decoded as UTF-8, line breaks kept). A runner that
// crashes, ends with a status other than 0 or leaves processes running
// fails the call (ToolVerdict), also when it said nothing; what it started
// ends with its run (ToolProcess::ownRun).
//
// A run that outlasts its time-out (the caller's, else timeout()) or whose
// abort flag is raised is stopped by killing the runner and every process it
// started; the call then fails. Any thread may call, any number at once.
class KARNEL_EXPORT AppleScriptHelper
{
public:
    AppleScriptHelper() = delete;

    // `ok` tells success; otherwise the result is an error text (the
    // runner's own when it gave one). `abort` (may be null) is polled while
    // the script runs; `timeoutMs` above 0 is the run's time-out (a job's),
    // else timeout() applies; `timedOut` (may be null) tells whether the run
    // was stopped at it.
    static QString osascriptCall(const QString &script, bool &ok,
                                 const std::atomic<bool> *abort = nullptr, int timeoutMs = 0,
                                 bool *timedOut = nullptr);
    // Hides the application's process through "System Events"; the outcome
    // is dropped. Stopped after a minute: a hung application does not hold
    // the job that asks.
    static void hideApplication(const QString &name);

    // The runner program; an empty path restores the default.
    static QString program();
    static void setProgram(const QString &path);
    // The longest a script may run; 0 or less restores 36000000 ms.
    static int timeout();
    static void setTimeout(int milliseconds);

    // The text for the inside of an AppleScript string literal: backslashes
    // and double quotes escaped with a backslash.
    static QString escapeString(const QString &text);
};

} // namespace DVCore
