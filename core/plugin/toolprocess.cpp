#include "core/plugin/toolprocess.h"
#include "core/environment/iloginterface.h"
#include "core/flow/xmlkey.h"
#include "core/plugin/systemprocess.h"
#include <QProcess>
#include <limits>

namespace DVCore {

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
                                      const QStringList &arguments, int timeoutMs)
{
    if (!SystemProcess::repeatingStart(&process, program, arguments, 5))
        return NotStarted;
    process.closeWriteChannel();
    if (process.waitForFinished(timeoutMs))
        return Finished;
    if (process.state() == QProcess::NotRunning)
        return Finished;
    process.kill();
    process.waitForFinished(30000);
    return TimedOut;
}

} // namespace DVCore
