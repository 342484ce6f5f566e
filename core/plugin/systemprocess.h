#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>

class QProcess;

namespace DVCore {

// Finds and kills running processes by a name pattern and starts
// command-line programs with retries. The process list comes from /proc,
// in ascending process id; a process's name is the file name of its first
// command-line word (the program as it was started), or its kernel name
// ("comm") when it has no command line. Patterns are wildcards ("*", "?",
// "[...]") matched against the whole name without regard to case. No state;
// any thread may call it. Nothing here logs: callers report failures.
class KARNEL_EXPORT SystemProcess
{
public:
    SystemProcess() = delete;

    struct Entry
    {
        qint64 pid = 0;
        QString name;
    };
    // The running processes whose information could be read.
    static QList<Entry> processes();
    // The id of the first process whose name matches; 0 when none.
    static qint64 findProcess(const QString &pattern);
    // True when a running process's name matches.
    static bool checkProcess(const QString &pattern);
    // True when a running process's name matches one of the patterns; one
    // look at the process list for all of them.
    static bool checkProcess(const QStringList &patterns);
    // Kills (SIGKILL) the first matching process other than this one; false
    // only when one matched and could not be killed.
    static bool killProcess(const QString &pattern);
    // Starts `program` (with `arguments` when not empty) up to `attempts`
    // times, waiting up to the start wait (30000 ms) each time; true once it
    // runs. A null process or `attempts` below 1 gives false.
    static bool repeatingStart(QProcess *process, const QString &program,
                               const QStringList &arguments, int attempts);
    // The wait of each start attempt; tests shorten it.
    static void setStartWait(int milliseconds);
};

} // namespace DVCore
